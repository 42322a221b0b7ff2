
HV-Test : board = 0042 : socket = 3 
-------------------- 05/09/96 - 14:07:33 -------
>> 500V 30s Sustain and Leakage Test : 
  HVBias [V]    IHVret [nA]    Ignd [nA]
    +480.0         +25.0        +25.0
>> 5s average :
    +480.0         +25.0        +25.0 

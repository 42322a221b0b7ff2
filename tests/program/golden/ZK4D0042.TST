
Cx-Test : board = 0042 : socket = 3
-------------------- 05/09/96 - 14:07:33 -------
Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30
  1    HV-Bias       15      14.88   C13    0      +0
  2    HV-Retrn    1000     998.80   C14    0      +0
  4    VccSense     100      99.87   C11    0      +0
  5    AgndSens     100      99.18   C05    0      +0
  6    VddSense     100     101.09   C08    0      +1
  7    DgndSens     100     100.04   C04    0      +0
  8    Reset        100      99.70   C07    0      +0
  9    Temp-1      1000    1004.15   C03    0      +0
 10    Select      1000    1008.45   C09    0      +0
 11    PIN-Bias    1000     995.09   C02    0      +0
 13    ILED-a      1000     995.13   C01    0      +0
 14    Vdd-Supp    4700    4659.46   C17    0      +0
 15    Vcc-Supp    4700    4671.91   C16    0      +0
 16    Agnd        1000     997.88   C12    0      +0
 17    Dgnd        1000     980.95   C15    0      -1

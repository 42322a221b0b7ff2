
Rx-Test : board = 0042 : socket = 5 
-------------------- 05/09/96 - 14:07:33 -------
Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol
   1  HV-Bias        0.500     +0.046       -90 
   2  HV-Retrn       0.500     +0.051       -89 
   3  Temp-2         0.500     +0.053       -89 
   4  VccSense       0.500     +0.046       -90 
   5  AgndSens       0.500     +0.047       -90 
   6  VddSense       0.500     +0.052       -89 
   7  DgndSens       0.500     +0.048       -90 
   8  Reset          0.500     +0.053       -89 
   9  Temp-1         0.500     +0.050       -89 
  10  Select         0.500     +0.048       -90 
  11  PIN-Bias       0.500     +0.047       -90 
  13  ILED-a         0.500     +0.046       -90 
  14  Vdd-Supp       0.100     +0.052       -47 
  15  Vcc-Supp       0.100     +0.051       -48 
  16  Agnd           0.100     +0.053       -47 
  17  Dgnd           0.100     +0.054       -45 
  18  Shield         0.100     +0.054       -45 

//SETUP    JOB (ACCT),'EXAMPLES SET-UP'
//* The load library and the customer master of examples/jcl/custjob.jcl,
//* the source library and the accounts of examples/jcl/course.jcl.
//MAKE     EXEC PGM=IEFBR14
//LOAD     DD DSN=&SYSUID..LOAD,DISP=(NEW,CATLG),DSORG=PO,
//            SPACE=(TRK,(5,5,10))
//MASTER   DD DSN=&SYSUID..MASTER,DISP=(NEW,CATLG),
//            SPACE=(TRK,(1,1)),RECFM=FB,LRECL=80
//CBL      DD DSN=&SYSUID..CBL,DISP=(NEW,CATLG),DSORG=PO,
//            SPACE=(TRK,(1,1,5)),RECFM=FB,LRECL=80
//DATA     DD DSN=&SYSUID..DATA,DISP=(NEW,CATLG),
//            SPACE=(TRK,(1,1)),RECFM=FB,LRECL=80

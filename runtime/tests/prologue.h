/* What zel2c writes at the top of every file it translates, word for word. */
#ifdef __cplusplus
#  define EXTERN extern "C"
#else
#  define EXTERN extern
#endif
EXTERN int Zel_Eval(const char *,int,const char*,...);
EXTERN int Zel_EvalInt(const char *,int,const char*,...);
EXTERN char *Zel_EvalString(const char *,int,const char*,...);
EXTERN double Zel_EvalDouble(const char *,int,const char*,...);
EXTERN void Zel_EvalInclude(const char *,char *);
EXTERN void Zel_Init(int *, char **);
EXTERN void Zel_MainLoop(void);
EXTERN void Zel_ReadStdin(void);
EXTERN struct Tcl_Interp *Zel_Interp;
EXTERN struct Tk_Window_ *Zel_MainWindow;
EXTERN struct _XDisplay *Zel_Display;
#define ZEL_OK 0
#define ZEL_ERROR 1
#undef EXTERN
#define UNIX 1
#define WIN32 0

/* What zel2c writes at the top of every file it translates, word for word. */
#ifdef __cplusplus
#  define ZEL_EXTERN extern "C"
#else
#  define ZEL_EXTERN extern
#endif
ZEL_EXTERN int Zel_Eval(const char *,int,const char*,...);
ZEL_EXTERN int Zel_EvalInt(const char *,int,const char*,...);
ZEL_EXTERN char *Zel_EvalString(const char *,int,const char*,...);
ZEL_EXTERN double Zel_EvalDouble(const char *,int,const char*,...);
ZEL_EXTERN void Zel_EvalInclude(const char *,char *);
ZEL_EXTERN void Zel_Init(int *, char **);
ZEL_EXTERN void Zel_MainLoop(void);
ZEL_EXTERN void Zel_ReadStdin(void);
ZEL_EXTERN struct Tcl_Interp *Zel_Interp;
ZEL_EXTERN struct Tk_Window_ *Zel_MainWindow;
ZEL_EXTERN struct _XDisplay *Zel_Display;
#define ZEL_OK 0
#define ZEL_ERROR 1
#undef ZEL_EXTERN
#define UNIX 1

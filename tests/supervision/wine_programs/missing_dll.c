/* A program that imports a function from a DLL that does not exist
   (tovimarmissing.dll): Wine's loader refuses to start it. */
__declspec(dllimport) int tovimar_missing_function(void);

int main(void) { return tovimar_missing_function(); }

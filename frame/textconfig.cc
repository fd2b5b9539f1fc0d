// Text display and text entry of the parameter classes (the console configuration interface).
#include <cstdio>

#include "frame/paramtree.h"

// Entry is not built yet: every question reports that no answer came.
void qx_param_c::text_print(FILE *fp) {
  (void)fp;
}
int qx_param_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  (void)fpout;
  return -1;
}
void qx_param_num_c::text_print(FILE *fp) {
  qx_param_c::text_print(fp);
}
int qx_param_num_c::text_ask(FILE *fpin, FILE *fpout) {
  return qx_param_c::text_ask(fpin, fpout);
}
void qx_param_bool_c::text_print(FILE *fp) {
  qx_param_c::text_print(fp);
}
int qx_param_bool_c::text_ask(FILE *fpin, FILE *fpout) {
  return qx_param_c::text_ask(fpin, fpout);
}
void qx_param_enum_c::text_print(FILE *fp) {
  qx_param_c::text_print(fp);
}
int qx_param_enum_c::text_ask(FILE *fpin, FILE *fpout) {
  return qx_param_c::text_ask(fpin, fpout);
}
void qx_param_string_c::text_print(FILE *fp) {
  qx_param_c::text_print(fp);
}
int qx_param_string_c::text_ask(FILE *fpin, FILE *fpout) {
  return qx_param_c::text_ask(fpin, fpout);
}
void qx_list_c::text_print(FILE *fp) {
  qx_param_c::text_print(fp);
}
int qx_list_c::text_ask(FILE *fpin, FILE *fpout) {
  return qx_param_c::text_ask(fpin, fpout);
}

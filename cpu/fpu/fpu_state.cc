// The saved-state list "FPU": the x87 record under the names the machine state uses. The status
// word is saved as stored (its TOP bits mean nothing); "tos" carries the top of stack.

#include <cstdio>

#include "cpu/fpu/i387.h"
#include "frame/paramtree.h"

void FPU_register_state(qx_list_c *parent) {
  x87_state_t &f = qx_cpu.the_i387;
  qx_list_c *list = new qx_list_c(parent, "FPU", 17);
  new qx_shadow_num_c(list, "cwd", &f.cwd, 16);
  new qx_shadow_num_c(list, "swd", &f.swd, 16);
  new qx_shadow_num_c(list, "twd", &f.twd, 16);
  new qx_shadow_num_c(list, "foo", &f.foo, 16);
  new qx_shadow_num_c(list, "fcs", &f.fcs, 16);
  new qx_shadow_num_c(list, "fip", &f.fip, 16);
  new qx_shadow_num_c(list, "fds", &f.fds, 16);
  new qx_shadow_num_c(list, "fdp", &f.fdp, 16);
  char name[8];
  for (int n = 0; n < 8; n++) {
    snprintf(name, sizeof(name), "st%d", n);
    qx_list_c *reg = new qx_list_c(list, name, 2);
    new qx_shadow_num_c(reg, "exp", &f.st_space[n].exp, 16);
    new qx_shadow_num_c(reg, "fraction", &f.st_space[n].fraction, 16);
  }
  new qx_shadow_num_c(list, "tos", &f.tos, 10);
}

// Guest faults leave the running instruction with a long jump from exception() back into
// cpu_loop, which is only sound while no frame between the two holds an object with a
// destructor. Such a frame has a landing pad, so its function carries an LSDA in the unwind
// tables. This test reads the unwind tables of its own program (readelf) and fails when an
// instruction handler, an address resolver or a processor member that runs inside an
// instruction has one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "cpu/cpu.h"
#include "platform/pc_system.h"

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Start addresses of the functions whose unwind entry has a language-specific data area.
std::set<unsigned long> functions_with_lsda(const std::string &exe) {
  std::set<unsigned long> out;
  std::string text = run("readelf --debug-dump=frames " + exe + " 2>/dev/null");
  std::map<unsigned long, bool> cie_has_lsda;
  unsigned long cur_cie = 0, fde_start = 0;
  bool in_cie = false, in_fde = false, fde_cie_l = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long off, len, id, cie, start, end;
    if (sscanf(line.c_str(), "%lx %lx %lx CIE", &off, &len, &id) == 3 &&
        line.find(" CIE") != std::string::npos) {
      cur_cie = off;
      in_cie = true;
      in_fde = false;
      cie_has_lsda[cur_cie] = false;
      continue;
    }
    if (line.find(" FDE cie=") != std::string::npos &&
        sscanf(line.c_str(), "%lx %lx %lx FDE cie=%lx pc=%lx..%lx", &off, &len, &id, &cie, &start,
               &end) == 6) {
      in_cie = false;
      in_fde = true;
      fde_start = start;
      fde_cie_l = cie_has_lsda[cie];
      continue;
    }
    if (in_cie && line.find("Augmentation:") != std::string::npos) {
      size_t q = line.find('"');
      std::string aug = q == std::string::npos ? "" : line.substr(q + 1);
      cie_has_lsda[cur_cie] = aug.find('L') != std::string::npos;
      continue;
    }
    if (in_fde && line.find("Augmentation data:") != std::string::npos) {
      std::string data = line.substr(line.find(':') + 1);
      bool nonzero = false;
      for (char ch : data)
        if (ch != ' ' && ch != '0') nonzero = true;
      if (fde_cie_l && nonzero) out.insert(fde_start);
      in_fde = false;
    }
  }
  return out;
}

bool on_instruction_path(const std::string &name) {
  // Processor members that never run inside an instruction.
  static const char *const outside[] = {"qx_cpu_c::qx_cpu_c",
                                        "qx_cpu_c::~qx_cpu_c",
                                        "qx_cpu_c::cpu_loop",
                                        "qx_cpu_c::initialize",
                                        "qx_cpu_c::load_MSRs",
                                        "qx_cpu_c::register_state",
                                        "qx_cpu_c::after_restore_state",
                                        "qx_cpu_c::atexit",
                                        "qx_cpu_c::sanity_checks"};
  for (const char *o : outside)
    if (name.rfind(o, 0) == 0) return false;
  // The translator makes host code between traces, never inside an instruction.
  if (name.rfind("qx_trace_emitter_c::", 0) == 0) return false;
  if (name.rfind("qx_cpu_c::", 0) == 0) return true;
  if (name.rfind("qxint::", 0) == 0 || name.rfind("qxsys::", 0) == 0) return true;
  return name.find("(qxInstruction_c*)") != std::string::npos;
}

TEST(UnwindTest, NoFrameOnTheFaultPathHasDestructors) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer gives frames with stack arrays landing pads of its own (they unpoison
  // the frame) and handles a long jump over them; only the build without it shows the source's.
  GTEST_SKIP() << "AddressSanitizer adds landing pads of its own; the normal build checks this";
#endif
  std::string exe = std::string(MIRVO_BINARY_DIR) + "/tests/cpu_unwind_test";
  std::set<unsigned long> lsda = functions_with_lsda(exe);
  ASSERT_FALSE(lsda.empty()) << "readelf found no unwind tables with landing pads";
  std::string syms = run("nm -C --defined-only " + exe);
  unsigned checked = 0;
  std::string offenders;
  size_t pos = 0;
  while (pos < syms.size()) {
    size_t eol = syms.find('\n', pos);
    if (eol == std::string::npos) eol = syms.size();
    std::string line = syms.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long addr;
    char type;
    char name[1024];
    if (sscanf(line.c_str(), "%lx %c %1023[^\n]", &addr, &type, name) != 3) continue;
    if (type != 'T' && type != 't' && type != 'W' && type != 'w') continue;
    if (!on_instruction_path(name)) continue;
    checked++;
    if (lsda.count(addr)) offenders += std::string("  ") + name + "\n";
  }
  EXPECT_GT(checked, 500u);
  EXPECT_TRUE(offenders.empty()) << "functions on the fault path with destructors or catch "
                                    "blocks (a guest fault would skip them):\n"
                                 << offenders;
}

// The long jump lands in cpu_loop; the unwinding fallback serves callers outside the loop.
TEST(UnwindTest, FaultOutsideTheLoopIsThrown) {
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_PANIC, ACT_IGNORE);
  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.idtr.limit = 0;  // delivery itself faults: #GP, then #DF, then a triple fault
  bool thrown = false;
  try {
    qx_cpu.exception(QX_UD_EXCEPTION, 0);
  } catch (const qx_guest_fault_t &) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(qx_cpu.fault_nesting, 0u);
  EXPECT_EQ(qx_cpu.activity_state, (u32)QX_ACTIVITY_STATE_SHUTDOWN);
}

}  // namespace

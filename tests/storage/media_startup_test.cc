// The built program started with disk, floppy and CD-ROM media that cannot be used: each stops the
// start-up with a message that names the setting, the file and the reason, and frees what it built
// (the sanitizer build reports a leak on such a run otherwise).

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// The tests' machine, with a refusal at start-up ending the run as it does for a user.
const std::string kMachine = std::string(test_support::kSeabiosMachine) + "panic: action=fatal\n";

const char kAta0[] = "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n";

std::string iso_image() {
  std::string iso(40 * 2048, '\0');
  iso.replace(32768, 6,
              "\x01"
              "CD001");
  return iso;
}

// A VMware 3 header that is valid on its own, whose first-level table lies at sector 0.
std::string cow_header_without_table() {
  std::string h(2048, '\0');
  auto put32 = [&](size_t at, unsigned v) {
    for (int i = 0; i < 4; i++) h[at + i] = (char)(v >> (8 * i));
  };
  h.replace(0, 4, "COWD");
  put32(4, 3);      // header version
  put32(12, 2048);  // sectors
  put32(16, 16);    // grain sectors
  put32(24, 1);     // first-level entries
  put32(1680, 2);   // VMware version
  return h;
}

TEST(MediaStartup, UnusableMediaStopTheStartUpAndSayWhy) {
  struct {
    const char *name;
    const char *file;     // written in the folder when not null
    std::string content;  // of that file
    std::string lines;    // the media lines; DIR stands for the folder
    std::string message;  // what the log and standard error must hold (DIR as above)
  } cases[] = {
      {"missing disk", nullptr, "",
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/none.img, mode=flat\n",
       "could not open hard drive image file 'DIR/none.img' (ata0-master: path): No such file or "
       "directory"},
      {"disk size and geometry", "small.img", std::string(100 * 512, 'x'),
       std::string(kAta0) +
           "ata0-master: type=disk, path=DIR/small.img, mode=flat, cylinders=20, heads=16, "
           "spt=63\n",
       "image 'DIR/small.img' has 51200 bytes, cylinders=20, heads=16, spt=63 give 10321920 bytes; "
       "to keep every byte, grow it to the next whole cylinder with truncate -s 516096 "
       "'DIR/small.img', then write cylinders=1, heads=16, spt=63"},
      {"autodetection", "odd.img", std::string((3 * 16 * 63 + 5) * 512, 'x'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/odd.img, mode=flat\n",
       "image 'DIR/odd.img' has 1550848 bytes, not a whole number of cylinders of heads=16, "
       "spt=63 (516096 bytes each); to keep every byte, grow it to the next whole cylinder with "
       "truncate -s 2064384 'DIR/odd.img', then write cylinders=4, heads=16, spt=63"},
      {"ISO as a disk", "cd.iso", iso_image(),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/cd.iso, mode=flat\n",
       "'DIR/cd.iso' looks like an ISO image: use type=cdrom"},
      {"odd-sized flat image", "tail.img", std::string(1000, 'x'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/tail.img, mode=flat\n",
       "size of disk image must be multiple of 512 bytes: 'DIR/tail.img' has 1000 bytes"},
      // Files of other formats are named as what they are, whatever their size.
      {"VMware 4 image as flat", "v4.img", std::string("KDMV\x01", 5) + std::string(995, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/v4.img\n",
       "cannot use 'DIR/v4.img' as a flat disk (ata0-master: mode): 'DIR/v4.img' is a VMware 4 "
       "disk image (VMDK sparse extent): use mode=vmware4"},
      {"VMware 3 image as flat", "v3.img", "COWD" + std::string(2044, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/v3.img, mode=flat\n",
       "'DIR/v3.img' is a VMware 3 disk image (COWD): use mode=vmware3"},
      {"VMDK descriptor", "d.vmdk",
       "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicSparse\"\n",
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/d.vmdk\n",
       "'DIR/d.vmdk' is a VMDK text descriptor (give the extent file it names instead), not a "
       "format this system reads"},
      {"qcow2 image", "q.qcow2", std::string("QFI\xfb\0\0\0\x03", 8) + std::string(190000, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/q.qcow2\n",
       "'DIR/q.qcow2' is a QEMU qcow image, not a format this system reads"},
      {"fixed VHD image", "f.vhd", std::string(516096, '\0') + "conectix" + std::string(504, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/f.vhd\n",
       "'DIR/f.vhd' is a VHD image, not a format this system reads"},
      // Refused images name the file and the reason.
      {"corrupt VMware 3 image", "c3.img", "COWD" + std::string(2044, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/c3.img, mode=vmware3\n",
       "invalid vmware3 COW Disk image ('DIR/c3.img'): unsupported COW disk header version"},
      // Refused inside its chain, with its tables taken: the sanitizer build finds no leak.
      {"VMware 3 image with its table outside", "c3t.img", cow_header_without_table(),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/c3t.img, mode=vmware3\n",
       "invalid vmware3 COW Disk file 'DIR/c3t.img': first-level table points past the end of the "
       "file"},
      {"VMDK descriptor as vmware4", "d4.vmdk", "# Disk DescriptorFile\nversion=1\n",
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/d4.vmdk, mode=vmware4\n",
       "virtual disk header from file 'DIR/d4.vmdk': 'DIR/d4.vmdk' is a VMDK text "
       "descriptor"},
      {"truncated growing image", "g.img", std::string(100, '\0'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/g.img, mode=growing\n",
       "could not read header ('DIR/g.img'): the file has 100 bytes, fewer than the 512 of a "
       "journal header"},
      {"undoable journal that cannot be made", "u.img", std::string(16 * 63 * 512, '\0'),
       std::string(kAta0) +
           "ata0-master: type=disk, path=DIR/u.img, mode=undoable, journal=DIR/none/u.log\n",
       "Can't open or create redolog 'DIR/none/u.log': 'DIR/none/u.log': No such file or "
       "directory"},
      {"volatile journal that cannot be made", "v.img", std::string(16 * 63 * 512, '\0'),
       std::string(kAta0) +
           "ata0-master: type=disk, path=DIR/v.img, mode=volatile, journal=DIR/none/v\n",
       "Can't create volatile redolog 'DIR/none/v.XXXXXX': No such file or directory"},
      // USB disks and CD-ROMs named in the configuration stop the start-up as ATA ones do.
      {"missing USB disk", nullptr, "", "usb_uhci: enabled=1, port1=disk:DIR/none.img\n",
       "usb_uhci: port1: could not open hard drive image file 'DIR/none.img': No such file or "
       "directory"},
      {"missing USB disk on OHCI", nullptr, "",
       "i440fxsupport: enabled=1, slot1=usb_ohci\nusb_ohci: enabled=1, port2=disk:DIR/none.img\n",
       "usb_ohci: port2: could not open hard drive image file 'DIR/none.img': No such file or "
       "directory"},
      {"missing USB CD-ROM", nullptr, "", "usb_uhci: enabled=1, port1=cdrom:DIR/none.iso\n",
       "usb_uhci: port1: could not open cdrom image file 'DIR/none.iso': No such file or "
       "directory"},
      {"missing CD image", nullptr, "",
       std::string(kAta0) + "ata0-slave: type=cdrom, path=DIR/none.iso, status=inserted\n",
       "ata0-slave: could not open CD-ROM image file 'DIR/none.iso': No such file or directory"},
      {"missing floppy", nullptr, "", "floppya: 1_44=DIR/none.img, status=inserted\n",
       "floppya: could not open floppy image file 'DIR/none.img': No such file or directory"},
      {"wrong-size floppy", "f.img", std::string(1500000, 'x'),
       "floppya: 1_44=DIR/f.img, status=inserted\n",
       "floppya: could not open floppy image file 'DIR/f.img': its size (1500000 bytes) is none "
       "of the 1.44M medium sizes"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir_t dir;
    auto expand = [&](std::string s) {
      for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, dir.path());
      return s;
    };
    if (c.file) write_file(dir.file(c.file), c.content);
    write_file(dir.file("mirvorc"), kMachine + expand(c.lines));
    auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
    EXPECT_NE(run.status, 0);
    std::string message = expand(c.message);
    EXPECT_NE(run.log.find(message), std::string::npos) << run.log;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
  }
}

// A disk image the host lets no one write (here an immutable file, which holds for root too).
TEST(MediaStartup, ReadOnlyDiskImageGivesTheReason) {
  scratch_dir_t dir;
  std::string img = dir.file("ro.img");
  write_file(img, std::string(16 * 63 * 512, '\0'));
  if (std::system(("chattr +i '" + img + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not supported here";
  write_file(dir.file("mirvorc"),
             kMachine + kAta0 + "ata0-master: type=disk, path=" + img + ", mode=flat\n");
  auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
  std::system(("chattr -i '" + img + "'").c_str());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.log.find("could not open hard drive image file '" + img +
                         "' (ata0-master: path): cannot open it for writing: Operation not "
                         "permitted"),
            std::string::npos)
      << run.log;
}

// A flat image that is not whole cylinders (`truncate -s 64M`), with or without a geometry: the
// message's fix, followed as written, gives a disk that starts, and no byte of the file is lost.
TEST(MediaStartup, FollowingTheWholeCylinderFixWorks) {
  for (std::string geometry : {"", ", cylinders=130, heads=16, spt=63"}) {
    SCOPED_TRACE(geometry.empty() ? "autodetection" : geometry);
    scratch_dir_t dir;
    std::string img = dir.file("hd.img");
    ASSERT_EQ(std::system(("truncate -s 64M '" + img + "'").c_str()), 0);
    const std::string tail = "the last sector of the 64M file";
    {
      FILE *f = fopen(img.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      fseek(f, 64 * 1024 * 1024 - 512, SEEK_SET);
      fwrite(tail.data(), 1, tail.size(), f);
      fclose(f);
    }
    std::string disk = std::string(kAta0) + "ata0-master: type=disk, path=hd.img, mode=flat";
    write_file(dir.file("mirvorc"), kMachine + disk + geometry + "\n");
    auto refused = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
    EXPECT_EQ(refused.status, 1);
    std::smatch fix;
    ASSERT_TRUE(std::regex_search(refused.err, fix,
                                  std::regex("truncate -s ([0-9]+) '[^']*hd.img', then write "
                                             "(cylinders=[0-9]+, heads=16, spt=63)")))
        << refused.err;
    ASSERT_EQ(std::system(("truncate -s " + fix[1].str() + " '" + img + "'").c_str()), 0);
    // Both the line the message names and no geometry at all now start.
    for (std::string lines : {", " + fix[2].str(), std::string()}) {
      write_file(dir.file("mirvorc"), kMachine + disk + lines + "\n");
      auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 1");
      EXPECT_EQ(run.status, 0) << lines << "\n" << run.err;
      EXPECT_EQ(test_support::complaints(run.log, {"autodetection enabled"}),
                std::vector<std::string>{})
          << lines;
    }
    std::string after = test_support::read_file(img);
    EXPECT_EQ(after.size(), std::stoull(fix[1].str()));
    EXPECT_EQ(after.compare(64 * 1024 * 1024 - 512, tail.size(), tail), 0) << "data kept";
  }
}

// Floppy image files of 2 GiB and more are measured whole: none passes for a small medium.
TEST(MediaStartup, FloppyImagesOf2GiBAndMoreAreRefusedWithTheKnownSizes) {
  const struct {
    const char *type;
    const char *size;  // for truncate -s (the file stays a hole)
    const char *message;
  } cases[] = {
      {"1_44", "2147483648",
       "its size (2147483648 bytes) is none of the 1.44M medium sizes (1474560 bytes or less, "
       "1720320, 1763328, 1884160)"},
      {"1_44", "4296441856", "its size (4296441856 bytes) is none of the 1.44M medium sizes"},
      {"720k", "4295704576",
       "its size (4295704576 bytes) is larger than the medium type holds (737280 bytes)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.size);
    scratch_dir_t dir;
    std::string img = dir.file("big.img");
    ASSERT_EQ(std::system((std::string("truncate -s ") + c.size + " '" + img + "'").c_str()), 0);
    write_file(dir.file("mirvorc"),
               kMachine + "floppya: " + c.type + "=" + img + ", status=inserted\n");
    auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("floppya: could not open floppy image file '" + img + "': " + c.message),
              std::string::npos)
        << run.err;
  }
}

}  // namespace

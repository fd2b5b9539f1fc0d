// The virtual host's TFTP server (UDP port 69, RFC 1350 octet mode, the transfer-size option of
// RFC 2349 and, for reads, the block-size option of RFC 2348) on the TFTP root folder; one transfer
// at a time, all packets from port 69.
//
// Names from the guest never leave the root: an absolute name, a drive colon or a ".." component
// is refused before any host file is touched, and every file is opened beneath the root without
// following a symbolic link on the way (a link in the folder could point anywhere). A write never
// replaces a file (it is created exclusively) and stores only the next block in sequence at its
// place; a repeated block is acknowledged again without being written.
//
// Block numbers are 16 bits on the wire but a transfer counts its blocks in 32 bits, so a file of
// more than 65535 blocks goes on past the wrap from the right offset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/osdep_beneath.h"
#include "network/eth_vnet.h"
#include "platform/devmodel.h"

#define TFTP_RRQ 1
#define TFTP_WRQ 2
#define TFTP_DATA 3
#define TFTP_ACK 4
#define TFTP_ERROR 5
#define TFTP_OPTACK 6

#define TFTP_BUFFER_SIZE 512
// The largest block whose DATA packet still fits a 1514-byte Ethernet frame.
#define TFTP_BLKSIZE_MAX (1514 - 14 - 20 - 8 - 4)
// The smallest block size a client may ask for.
#define TFTP_BLKSIZE_MIN 8
// A request holds at most the name, the mode and the options after its opcode.
#define TFTP_REQUEST_MAX 514

namespace {

bool is_component_dotdot(const char *start, const char *end) {
  return end - start == 2 && start[0] == '.' && start[1] == '.';
}

// Whether a guest's file name would address a file outside the root.
bool leaves_root(const char *name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  if (strchr(name, ':') != nullptr) return true;
  const char *start = name;
  for (const char *p = name;; p++) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (is_component_dotdot(start, p)) return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

}  // namespace

void qx_vnet_pktmover_c::udpipv4_tftp_handler_ns(const u8 *ipheader, unsigned ipheader_len,
                                                 unsigned sourceport, unsigned targetport,
                                                 const u8 *data, unsigned data_len) {
  (void)ipheader;
  (void)ipheader_len;
  if (data_len < 2) return;
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  unsigned opcode = get_net2(data);
  if ((opcode == TFTP_RRQ || opcode == TFTP_WRQ) && tftp_root[0] == 0) {
    // Without a root the joined path would be absolute.
    tftp_send_error(buffer, sourceport, targetport, 2, "Access violation");
    return;
  }
  switch (opcode) {
    case TFTP_RRQ: tftp_read_request(sourceport, targetport, data, data_len); return;
    case TFTP_WRQ: tftp_write_request(sourceport, targetport, data, data_len); return;
    case TFTP_DATA: tftp_data(sourceport, targetport, data, data_len); return;
    case TFTP_ACK:
      if (data_len < 4) return;
      tftp_send_data(buffer, sourceport, targetport, tftp_block_after(get_net2(data + 2)));
      return;
    case TFTP_ERROR: return;
  }
  owner->error("TFTP unknown opt %d", opcode);
}

// Splits a request into its file name (returned) and the words after it. The name stops at the
// request's second-to-last byte at the latest. Null when the request cannot be a request.
static const char *split_request(const u8 *data, unsigned data_len, char *copy,
                                 request_words_t &words) {
  if (data_len < 4 || data_len - 2 > TFTP_REQUEST_MAX) return nullptr;
  unsigned n = data_len - 2;
  memcpy(copy, data + 2, n);
  copy[n] = 0;
  unsigned name_len = (unsigned)strnlen(copy, n - 2);
  copy[name_len] = 0;
  for (unsigned pos = name_len + 1; pos < n && words.count < 8; words.count++) {
    words.word[words.count] = copy + pos;
    pos += (unsigned)strlen(copy + pos) + 1;
  }
  return copy;
}

const char *qx_vnet_pktmover_c::tftp_open_request(unsigned sourceport, unsigned targetport,
                                                  const u8 *data, unsigned data_len, char *copy,
                                                  request_words_t &words) {
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  const char *name = tftp_port != 0 ? nullptr : split_request(data, data_len, copy, words);
  if (name == nullptr) tftp_send_error(buffer, sourceport, targetport, 4, "Illegal request");
  return name;
}

bool qx_vnet_pktmover_c::tftp_take_name(unsigned sourceport, unsigned targetport,
                                        const char *name) {
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  if (strlen(name) >= sizeof(tftp_file_name)) {
    tftp_send_error(buffer, sourceport, targetport, 1, "Path name too long");
    return false;
  }
  if (leaves_root(name)) {
    tftp_send_error(buffer, sourceport, targetport, 2, "Access violation");
    return false;
  }
  strcpy(tftp_file_name, name);
  return true;
}

void qx_vnet_pktmover_c::tftp_read_request(unsigned sourceport, unsigned targetport, const u8 *data,
                                           unsigned data_len) {
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  char copy[TFTP_REQUEST_MAX + 1];
  request_words_t words;
  const char *name = tftp_open_request(sourceport, targetport, data, data_len, copy, words);
  if (name == nullptr) return;
  bool octet = false, tsize = false, blksize = false;
  unsigned asked_blksize = TFTP_BUFFER_SIZE;
  for (unsigned i = 0; i < words.count; i++) {
    const char *w = words.word[i];
    if (!strcmp(w, "octet")) {
      octet = true;
    } else if (!strcmp(w, "tsize")) {
      tsize = true;
      i++;
    } else if (!strcmp(w, "blksize")) {
      // A size below the smallest is not an option the server can take: it stays at 512. A size
      // above what one frame holds is answered with that size.
      long v = i + 1 < words.count ? strtol(words.word[i + 1], nullptr, 10) : 0;
      if (v >= TFTP_BLKSIZE_MIN) {
        blksize = true;
        asked_blksize = v < TFTP_BLKSIZE_MAX ? (unsigned)v : TFTP_BLKSIZE_MAX;
      }
      i++;
    } else {
      owner->info("tftp req: unknown option %s", w);
      break;
    }
  }
  if (!octet) {
    tftp_send_error(buffer, sourceport, targetport, 4, "Unsupported transfer mode");
    return;
  }
  if (!tftp_take_name(sourceport, targetport, name)) return;
  owner->info("tftp req: %s", tftp_file_name);
  tftp_block = 0;
  tftp_blksize = TFTP_BUFFER_SIZE;
  if ((tsize || blksize) && tftp_file_name[0] != 0 && tftp_path_fits()) {
    FILE *fp = qx_fopen_beneath(tftp_root, tftp_file_name, "rb");
    if (fp != nullptr) {
      off_t size = fseeko(fp, 0, SEEK_END) == 0 ? ftello(fp) : 0;
      fclose(fp);
      if (size < 0) size = 0;
      owner->info("tftp filesize: %lu", (unsigned long)size);
      if (size != 0) {
        // The option acknowledgement is block 0; the client's ACK 0 asks for block 1.
        tftp_blksize = asked_blksize;
        tftp_send_optack(buffer, sourceport, targetport, tsize ? (size_t)size : 0, tftp_blksize);
        return;
      }
    }
  }
  tftp_port = (u16)sourceport;
  tftp_is_write = 0;
  tftp_send_data(buffer, sourceport, targetport, 1);
}

void qx_vnet_pktmover_c::tftp_write_request(unsigned sourceport, unsigned targetport,
                                            const u8 *data, unsigned data_len) {
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  char copy[TFTP_REQUEST_MAX + 1];
  request_words_t words;
  const char *name = tftp_open_request(sourceport, targetport, data, data_len, copy, words);
  if (name == nullptr) return;
  if (words.count == 0 || strcmp(words.word[0], "octet") != 0) {
    tftp_send_error(buffer, sourceport, targetport, 4, "Unsupported transfer mode");
    return;
  }
  if (!tftp_take_name(sourceport, targetport, name)) return;
  if (!tftp_path_fits()) {
    tftp_send_error(buffer, sourceport, targetport, 1, "Path name too long");
    return;
  }
  FILE *fp = qx_fopen_beneath(tftp_root, tftp_file_name, "rb");
  if (fp != nullptr) {
    fclose(fp);
    tftp_send_error(buffer, sourceport, targetport, 6, "File exists");
    return;
  }
  // Created exclusively: a file that appeared meanwhile is never replaced.
  fp = qx_fopen_beneath(tftp_root, tftp_file_name, "wbx");
  if (fp == nullptr) {
    tftp_send_error(buffer, sourceport, targetport, 2, "Access violation");
    return;
  }
  fclose(fp);
  tftp_port = (u16)sourceport;
  tftp_is_write = 1;
  tftp_blocks_written = 0;
  tftp_block = 0;
  tftp_blksize = TFTP_BUFFER_SIZE;
  tftp_send_ack(buffer, sourceport, targetport, 0);
}

void qx_vnet_pktmover_c::tftp_data(unsigned sourceport, unsigned targetport, const u8 *data,
                                   unsigned data_len) {
  u8 buffer[TFTP_BLKSIZE_MAX + 4];
  if (sourceport != tftp_port || tftp_is_write != 1 || data_len < 4) {
    tftp_send_error(buffer, sourceport, targetport, 4, "Illegal request");
    return;
  }
  unsigned count = data_len - 4;
  if (count > TFTP_BUFFER_SIZE) {
    tftp_send_error(buffer, sourceport, targetport, 4, "Illegal request");
    return;
  }
  unsigned block = get_net2(data + 2);
  if (block == 0) {
    tftp_send_error(buffer, sourceport, targetport, 3, "Block not seekable");
    return;
  }
  if (tftp_blocks_written != 0 && block == (tftp_blocks_written & 0xFFFF)) {
    // The guest missed the acknowledgement of the block it already sent.
    tftp_send_ack(buffer, sourceport, targetport, block);
    return;
  }
  if (block != ((tftp_blocks_written + 1) & 0xFFFF)) {
    tftp_send_error(buffer, sourceport, targetport, 4, "Illegal request");
    return;
  }
  if (!tftp_path_fits()) {
    tftp_send_error(buffer, sourceport, targetport, 1, "Path name too long");
    return;
  }
  FILE *fp = qx_fopen_beneath(tftp_root, tftp_file_name, "r+b");
  if (fp == nullptr) {
    tftp_send_error(buffer, sourceport, targetport, 2, "Access violation");
    return;
  }
  if (fseeko(fp, (off_t)tftp_blocks_written * TFTP_BUFFER_SIZE, SEEK_SET) != 0) {
    fclose(fp);
    tftp_send_error(buffer, sourceport, targetport, 3, "Block not seekable");
    return;
  }
  fwrite(data + 4, 1, count, fp);
  fclose(fp);
  tftp_blocks_written++;
  tftp_send_ack(buffer, sourceport, targetport, block);
  if (count != TFTP_BUFFER_SIZE) tftp_port = 0;
}

bool qx_vnet_pktmover_c::tftp_path_fits() const {
  return strlen(tftp_root) + strlen(tftp_file_name) <= QX_VNET_PATH_MAX;
}

unsigned qx_vnet_pktmover_c::tftp_block_after(unsigned acked) const {
  // The acknowledged block is the one nearest to the last block sent whose low 16 bits the
  // client sent: the next block after a wrap, or a block sent again after a lost packet.
  s64 block = (s64)tftp_block + (s16)(u16)(acked - tftp_block);
  if (block < 0) block = acked;
  // Past the last 32-bit block number there is no block to send.
  return block + 1 > 0xFFFFFFFF ? 0 : (unsigned)(block + 1);
}

void qx_vnet_pktmover_c::tftp_send_data(u8 *buffer, unsigned sourceport, unsigned targetport,
                                        unsigned block) {
  if (tftp_file_name[0] == 0) {
    tftp_send_error(buffer, sourceport, targetport, 1, "File not found");
    return;
  }
  if (!tftp_path_fits()) {
    tftp_send_error(buffer, sourceport, targetport, 1, "Path name too long");
    return;
  }
  FILE *fp = qx_fopen_beneath(tftp_root, tftp_file_name, "rb");
  if (fp == nullptr) {
    char msg[TFTP_BUFFER_SIZE + 20];
    snprintf(msg, sizeof(msg), "File not found: %s", tftp_file_name);
    tftp_send_error(buffer, sourceport, targetport, 1, msg);
    return;
  }
  if (block == 0 || fseeko(fp, (off_t)(block - 1) * tftp_blksize, SEEK_SET) != 0) {
    fclose(fp);
    tftp_send_error(buffer, sourceport, targetport, 3, "Block not seekable");
    return;
  }
  size_t rd = fread(buffer + 4, 1, tftp_blksize, fp);
  fclose(fp);
  put_net2(buffer, TFTP_DATA);
  put_net2(buffer + 2, block & 0xFFFF);
  host_to_guest_udpipv4_packet(sourceport, targetport, buffer, (unsigned)rd + 4);
  tftp_block = block;
  if (rd < tftp_blksize) tftp_port = 0;
}

void qx_vnet_pktmover_c::tftp_send_error(u8 *buffer, unsigned sourceport, unsigned targetport,
                                         unsigned code, const char *msg) {
  (void)buffer;
  u8 packet[TFTP_BUFFER_SIZE + 32];
  size_t len = strlen(msg);
  if (len > sizeof(packet) - 5) len = sizeof(packet) - 5;
  put_net2(packet, TFTP_ERROR);
  put_net2(packet + 2, code);
  memcpy(packet + 4, msg, len);
  packet[4 + len] = 0;
  host_to_guest_udpipv4_packet(sourceport, targetport, packet, (unsigned)len + 5);
  tftp_port = 0;
}

void qx_vnet_pktmover_c::tftp_send_ack(u8 *buffer, unsigned sourceport, unsigned targetport,
                                       unsigned block) {
  put_net2(buffer, TFTP_ACK);
  put_net2(buffer + 2, block & 0xFFFF);
  host_to_guest_udpipv4_packet(sourceport, targetport, buffer, 4);
}

void qx_vnet_pktmover_c::tftp_send_optack(u8 *buffer, unsigned sourceport, unsigned targetport,
                                          size_t tsize, unsigned blksize) {
  u8 *p = buffer;
  put_net2(p, TFTP_OPTACK);
  p += 2;
  if (tsize != 0) p += sprintf((char *)p, "tsize") + 1;
  if (tsize != 0) p += sprintf((char *)p, "%zu", tsize) + 1;
  if (blksize != 0) p += sprintf((char *)p, "blksize") + 1;
  if (blksize != 0) p += sprintf((char *)p, "%u", blksize) + 1;
  host_to_guest_udpipv4_packet(sourceport, targetport, buffer, (unsigned)(p - buffer));
}

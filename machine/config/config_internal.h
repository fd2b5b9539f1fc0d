#pragma once
// Shared between the configuration sources (catalogue, reader, keywords, writer) and their tests;
// not part of the configuration's public interface.

#include <cstdio>
#include <string>

#include "frame/types.h"

class qx_list_c;
class qx_param_c;

// Catalogue parts, called by qx_init_options in this order after boot_params.
void qx_init_disk_options(qx_list_c *root);
void qx_init_port_options(qx_list_c *root);
void qx_init_runtime_menus();

// Share folder used for the ROM image defaults and the QXSHARE fallback; null when the host has
// none or it does not fit the 260-byte buffer (which panics naming the value).
const char *qx_get_share_folder_buffered();

// Reader internals.
// Reads one configuration file; -1 when it cannot be read (with the host's reason in `reason`,
// when given) or a line fails.
int parse_mirvorc(const char *rcfile, std::string *reason = nullptr);
int parse_line_unformatted(const char *context, char *line);
int parse_line_formatted(const char *context, int num_params, char *params[]);
int parse_param_bool(const char *input, int len, const char *param);
int parse_log_options(const char *context, const char *keyword, const char *param);
int get_floppy_type_from_image(const char *filename);

// Buffer size of the path and text settings, terminating zero included.
#define QX_PATHNAME_LEN 512

// Maximum number of parameters of one configuration line (the keyword counts as one).
#define QX_MAX_PARAMS_LEN 40
// Largest configuration file read; anything larger is not a configuration.
#define QX_MAX_CONFIG_FILE_SIZE (4u << 20)
// Room of the share-folder buffer, terminating zero included.
#define QX_SHARE_FOLDER_SIZE 260

// Writer sections; each returns 0, or -1 when a write failed.
int qx_write_floppy_options(FILE *fp, int drive);
int qx_write_ata_options(FILE *fp, u8 channel, qx_list_c *base);
int qx_write_atadevice_options(FILE *fp, u8 channel, u8 drive, qx_list_c *base);
int qx_write_parport_options(FILE *fp, qx_list_c *base, int n);
int qx_write_serial_options(FILE *fp, qx_list_c *base, int n);
int qx_write_usb_options(FILE *fp, qx_list_c *base);
int qx_write_pnic_options(FILE *fp, qx_list_c *base);
int qx_write_ne2k_options(FILE *fp, qx_list_c *base);
int qx_write_sb16_options(FILE *fp, qx_list_c *base);
int qx_write_loader_options(FILE *fp);
int qx_write_clock_cmos_options(FILE *fp);
int qx_write_log_options(FILE *fp, qx_list_c *base);
int qx_write_keyboard_options(FILE *fp);

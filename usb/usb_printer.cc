// The USB printer: descriptors, the printer class requests and the print data file.
#include "usb/usb_printer.h"

#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"

// handle_control sends this table whole and takes both the copy size and the returned length from
// sizeof, so a change of its size needs no change there.
static const u8 qx_printer_dev_descriptor[18] = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00,
                                                 0x00, 0x08, 0xF0, 0x03, 0x04, 0x15,
                                                 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
static const u8 qx_printer_config_descriptor[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x02, 0x09, 0x04, 0x00, 0x00, 0x02, 0x07, 0x01,
    0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
static const char qx_device_id_text[] =
    "MFG:HEWLETT-PACKARD;MDL:DESKJET 920C;CMD:MLC,PCL,PML;CLASS:PRINTER;DESCRIPTION:Hewlett-"
    "Packard DeskJet 920C;SERN:CN21R1C0BPIS;VSTATUS:$HBO,$NCO,ff,DN,IDLE,CUT,K0,C0,SM,NR,KP093,"
    "CP097;VP:0800,FL,B0;VJ: ;";
// Two length bytes, the text and its zero byte.
static const int kDeviceIdLength = 2 + (int)sizeof(qx_device_id_text);

// Copies the file name, so the device does not depend on the caller's string, and leaves the file
// closed: opening it waits for init(), which can report a failure.
usb_printer_device_c::usb_printer_device_c(usbdev_type kind, const char *filename)
    : printer_status(0), fname(strdup(filename)), file(nullptr), info_txt() {
  type = kind;
  maxspeed = USB_SPEED_FULL;
  speed = USB_SPEED_FULL;
  snprintf(devname, sizeof(devname), "USB Printer");
  put("USBPR");
}

// The name came from strdup and so goes back through free, not delete. The file is still null when
// init() failed or did not run, and fclose must not be given a null pointer.
usb_printer_device_c::~usb_printer_device_c() {
  if (file != nullptr) fclose(file);
  free(fname);
}

// Returns 1 with the print file open, or 0 without it. Setting connected marks the device as
// running, so a later reconnect of its port does not start it again.
int usb_printer_device_c::init() {
  // Mode w+b empties an existing file, so each start begins a new print file; the writes of
  // handle_data then follow one another through this handle.
  file = fopen(fname, "w+b");
  if (file == nullptr) {
    error("Could not create/open %s", fname);
    return 0;
  }
  snprintf(info_txt, sizeof(info_txt), "USB printer: file=%s", fname);
  connected = 1;
  return 1;
}

// A reset leaves the file open and its contents in place, so later output goes on behind what was
// already printed.
void usb_printer_device_c::handle_reset() {
  info("Opened %s for USB HP Deskjet 920C printer emulation.", fname);
  ldebug("Reset");
}

void usb_printer_device_c::register_state_specific(qx_list_c *parent) {
  qx_list_c *list = new qx_list_c(parent, "s", "USB PRINTER Device State", 1);
  // The entry points at the live field, so it must go when the device does;
  // usb_root_port_remove_device clears the list for that reason.
  new qx_shadow_num_c(list, "printer_status", &printer_status);
}

int usb_printer_device_c::handle_control(int request, int value, int index, int length, u8 *data) {
  ldebug("Printer: request: 0x%04X  value: 0x%04X  index: 0x%04X  len: %i", request, value, index,
         length);
  // Unlike the other devices the printer refuses SET_INTERFACE sent to the device; it takes it
  // only at the endpoint.
  int result;
  // For the exempted request the first test already fails, so result stays unset and unread, and
  // the switch ends in its default case, which refuses.
  if (request != (DeviceOutRequest | USB_REQ_SET_INTERFACE) &&
      handle_standard_request(request, value, data, &result))
    return result;
  switch (request) {
    case EndpointOutRequest | USB_REQ_SET_INTERFACE: return 0;
    case 0x2102: return 0;  // SOFT_RESET
    case DeviceRequest | USB_REQ_GET_DESCRIPTOR:
      // The high byte of value is the descriptor type and the low byte its index: 0x0302 asks for
      // string 2.
      switch (value >> 8) {
        case USB_DT_DEVICE:
          memcpy(data, qx_printer_dev_descriptor, sizeof(qx_printer_dev_descriptor));
          return sizeof(qx_printer_dev_descriptor);
        case USB_DT_CONFIG:
          memcpy(data, qx_printer_config_descriptor, sizeof(qx_printer_config_descriptor));
          return sizeof(qx_printer_config_descriptor);
        case USB_DT_STRING:
          switch (value & 0xFF) {
            case 0: return set_language_ids(data);
            case 1: return set_usb_string(data, "Hewlett-Packard");
            case 2: return set_usb_string(data, "Deskjet 920C");
            case 3: return set_usb_string(data, "HU18L6P2DNBI");
            default:
              error("USB Printer handle_control: unknown string descriptor 0x%02x", value & 0xFF);
              return refuse();
          }
        default:
          error("USB Printer handle_control: unknown descriptor type 0x%02x", value >> 8);
          return refuse();
      }
    case 0xA100:  // GET_DEVICE_ID
      // The length goes out high byte first, unlike the little-endian fields of USB descriptors,
      // and counts its own two bytes.
      data[0] = (u8)(kDeviceIdLength >> 8);
      data[1] = (u8)kDeviceIdLength;
      memcpy(data + 2, qx_device_id_text, sizeof(qx_device_id_text));
      return kDeviceIdLength;
    case 0xA101:  // GET_PORT_STATUS: selected, no error, paper present
      // 0x18 is bit 4 (selected) plus bit 3 (no error); bit 5, which would report empty paper,
      // stays clear.
      printer_status = 0x18;
      data[0] = printer_status;
      return 1;
    default: error("USB PRINTER handle_control: unknown request 0x%04x", request); return refuse();
  }
}

int usb_printer_device_c::handle_data(USBPacket *p) {
  if (p->pid == USB_TOKEN_OUT && p->devep == 2) {
    ldebug("Sent %i bytes to the 'usb printer': %s", p->len, fname);
    usb_dump_packet(p->data, (unsigned)p->len);
    if (file != nullptr && p->len > 0) fwrite(p->data, 1, (size_t)p->len, file);
    // Reporting the full length makes the controller count the whole packet as taken.
    return p->len;
  }
  if (p->pid == USB_TOKEN_IN && p->devep == 1) {
    info("Printer: handle_data: IN: len = %i", p->len);
    // No status of its own: the host finds zero bytes, never an older transfer's data.
    if (p->len > 0) memset(p->data, 0, (size_t)p->len);
    return p->len;
  }
  return refuse();
}

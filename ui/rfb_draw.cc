// The RFB back end's screen: one buffer of BGR233 pixels (header bar, guest area, status bar),
// the guest palette, text and tile drawing, the header-bar bitmaps and status items, and the
// update region that handle_events sends as one raw rectangle. Everything drawn is clipped to
// the buffer; the guest's drawing also to the guest area, so a mode larger than the buffer
// (a client that cannot resize) shows its top left part.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/rfb.h"
#include "ui/rfb_fonts.h"
#include "ui/rfb_internal.h"

namespace {

// Keeps the viewer's picture at one byte per pixel and decides which part of it to send. Guest
// text and tiles reach rfbScreen through put_pixels, or are written into it by way of
// graphics_tile_get; the touched rectangle then joins rfbUpdateRegion, which
// rfb_send_update_region sends once the client has asked for an update. The bars use the same
// routine with the whole screen as clip. rfb_draw_init must run before any drawing, and apart from
// the shared size the state has no lock, so it belongs to the simulation thread.
#define RFB_MAX_BITMAPS 17
#define RFB_MAX_HEADERBAR_BUTTONS 12
#define RFB_STATUS_ELEMENTS 12
#define RFB_HEADERBAR_COLOUR 0xf0

unsigned rfbWindowX = 0, rfbWindowY = 0, rfbHeaderbarY = 0;
unsigned rfbDimensionX = 0, rfbDimensionY = 0;
unsigned rfbTileX = 16, rfbTileY = 24;
unsigned font_width = 8, font_height = 16, text_cols = 80, text_rows = 25;
unsigned rfbCursorX = 0, rfbCursorY = 0;
// Rows follow each other without padding: pixel (x, y) is at y * rfbWindowX + x. Entries are final
// BGR233 values, not palette indices, so a palette change does not alter what is already drawn.
std::vector<u8> rfbScreen;
u8 rfbPalette[256];
// The server thread reads the screen size for ServerInit.
std::atomic<unsigned> shared_width{0}, shared_height{0};

// Maps the 16 text colours to guest palette indices, which part ways after 7: colour 8 is index 56
// and 15 is index 63. The result still has to go through rfbPalette.
const u8 vgaPalette[16] = {0, 1, 2, 3, 4, 5, 6, 7, 56, 9, 18, 27, 36, 45, 54, 63};

struct rect_t {
  int x, y, w, h;
  bool empty() const { return w <= 0 || h <= 0; }
};

struct {
  rect_t r;
  bool pending;
} rfbUpdateRegion;

struct {
  std::vector<u8> bits;
  unsigned w, h;
} rfbBitmaps[RFB_MAX_BITMAPS];
unsigned rfbBitmapCount = 0;

struct {
  unsigned index, xorigin, yorigin, alignment;
  void (*f)();
} rfbHeaderbarBitmaps[RFB_MAX_HEADERBAR_BUTTONS];
unsigned rfbHeaderbarBitmapCount = 0;
unsigned rfbOriginLeft = 0, rfbOriginRight = 0;

// Twelve edges bound eleven fields; the last edge only closes field 10. Field 0 holds the speed
// text, and status item i sits in field i + 1.
const int rfbStatusitemPos[RFB_STATUS_ELEMENTS] = {0,   170, 210, 250, 290, 330,
                                                   370, 410, 450, 490, 530, 570};
bool rfbStatusitemActive[RFB_STATUS_ELEMENTS];

// Disjoint rectangles give a negative size, which empty() catches: columns 0-9 and 20-24 give x 20
// and w -10.
rect_t intersect(const rect_t &a, const rect_t &b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

rect_t screen_rect() {
  return {0, 0, (int)rfbWindowX, (int)rfbWindowY};
}

// The guest area that exists in the buffer: the guest picture cut at the buffer's edges.
unsigned guest_width() {
  return std::min(rfbDimensionX, rfbWindowX);
}

unsigned guest_height() {
  // The test avoids an unsigned wrap when the window is 0x0, as it is after rfb_draw_exit.
  unsigned room = rfbWindowY >= rfbHeaderbarY + RFB_STATUSBAR_Y
                      ? rfbWindowY - rfbHeaderbarY - RFB_STATUSBAR_Y
                      : 0;
  return std::min(rfbDimensionY, room);
}

rect_t guest_rect() {
  return {0, (int)rfbHeaderbarY, (int)guest_width(), (int)guest_height()};
}

void region_empty() {
  rfbUpdateRegion.r = {(int)rfbWindowX, (int)rfbWindowY, 0, 0};
  rfbUpdateRegion.pending = false;
}

// Grows the region to the bounding box of itself and r.
void region_grow(const rect_t &r) {
  if (r.empty()) return;
  if (!rfbUpdateRegion.pending) {
    rfbUpdateRegion.r = r;
    rfbUpdateRegion.pending = true;
    return;
  }
  rect_t &u = rfbUpdateRegion.r;
  // The far edges are taken before u.x and u.y move. Tiles (0, 32, 16, 24) and (48, 32, 16, 24)
  // become (0, 32, 64, 24), with the unchanged pixels between them included.
  int x1 = std::max(u.x + u.w, r.x + r.w), y1 = std::max(u.y + u.h, r.y + r.h);
  u.x = std::min(u.x, r.x);
  u.y = std::min(u.y, r.y);
  u.w = x1 - u.x;
  u.h = y1 - u.y;
}

// Sends the buffer's pixels of r (which lies inside the buffer).
void send_rect(const rect_t &r) {
  if (r.empty() || !rfb_have_client()) return;
  std::vector<u8> pixels((size_t)r.w * r.h);
  for (int row = 0; row < r.h; row++) {
    memcpy(&pixels[(size_t)row * r.w], &rfbScreen[(size_t)(r.y + row) * rfbWindowX + r.x], r.w);
  }
  rfb_send_update(r.x, r.y, r.w, r.h, 0, pixels.data());
}

// The one drawing routine: palette indices (`stride` a row) converted through rfbPalette into
// the buffer at (x, y), cut to `clip`; with `send` the drawn part goes to the client at once.
// Returns the part drawn.
rect_t put_pixels(const u8 *indices, unsigned stride, int x, int y, unsigned w, unsigned h,
                  const rect_t &clip, bool send) {
  rect_t r = intersect({x, y, (int)w, (int)h}, intersect(clip, screen_rect()));
  if (r.empty()) return r;
  for (int row = 0; row < r.h; row++) {
    // Skips what the clip cut off at the top and left, so the picture does not shift: with x = -2
    // the first drawn pixel is source column 2.
    const u8 *src = indices + (size_t)(r.y - y + row) * stride + (r.x - x);
    u8 *dst = &rfbScreen[(size_t)(r.y + row) * rfbWindowX + r.x];
    for (int c = 0; c < r.w; c++) dst[c] = rfbPalette[src[c]];
  }
  if (send) send_rect(r);
  return r;
}

// Draws a packed bitmap (bit 0 the leftmost pixel): set bits in the colour's low nibble, clear
// bits in its high nibble.
void draw_bitmap(unsigned index, int x, int y, u8 colour, bool send) {
  if (index >= rfbBitmapCount) return;
  const auto &b = rfbBitmaps[index];
  u8 fg = vgaPalette[colour & 0x0f], bg = vgaPalette[colour >> 4];
  std::vector<u8> pixels((size_t)b.w * b.h);
  // Pixels are numbered straight through the bitmap with no padding at row ends: pixel 10 is bit 2
  // of byte 1. The second test keeps the read inside the stored bits.
  for (size_t i = 0; i < pixels.size() && i / 8 < b.bits.size(); i++) {
    pixels[i] = (b.bits[i / 8] >> (i % 8)) & 1 ? fg : bg;
  }
  put_pixels(pixels.data(), b.w, x, y, b.w, b.h, screen_rect(), send);
}

// For the right side xorigin is the distance from the right edge, so the button follows a change
// of width: 32 lands at 688 in a 720-pixel window and at 992 in one of 1024.
int button_x(unsigned button) {
  const auto &hb = rfbHeaderbarBitmaps[button];
  return hb.alignment == QX_GRAVITY_LEFT ? (int)hb.xorigin : (int)rfbWindowX - (int)hb.xorigin;
}

// Draws one field and joins it to the update region. The width needs the next edge, so field 11 is
// refused. The colour byte has the background in its high nibble: an inactive item gets 0xf7, a
// write 0xc0, other activity 0xa0.
void draw_status_element(int e, const char *text, bool active, bool write) {
  if (e < 0 || e >= RFB_STATUS_ELEMENTS - 1) return;
  rfbStatusitemActive[e] = active;
  int left = rfbStatusitemPos[e] + 2;
  int width = rfbStatusitemPos[e + 1] - rfbStatusitemPos[e] - 3;
  int top = (int)rfbWindowY - 17;
  const int height = 16;
  u8 colour = e == 0 ? 0xf0 : !active ? 0xf7 : write ? 0xc0 : 0xa0;
  u8 fg = vgaPalette[colour & 0x0f], bg = vgaPalette[colour >> 4];
  std::vector<u8> field((size_t)width * height, bg);
  size_t chars = strlen(text);
  // Fields 1 to 10 are 37 pixels wide, enough for four 8-pixel characters starting at offset 2 (34
  // pixels).
  if (e != 0 && chars > 4) chars = 4;
  for (size_t i = 0; i < chars; i++) {
    const u8 *glyph = &sdl_font8x8[(u8)text[i] * 8];
    int gx = rfbStatusitemPos[e] + 4 + 8 * (int)i - left;
    int gy = 4;  // the text's top line is rfbWindowY - 13
    for (int row = 0; row < 8; row++) {
      for (int col = 0; col < 8; col++) {
        int px = gx + col;
        if (px >= width) break;
        if (glyph[row] & (0x80 >> col)) field[(size_t)(gy + row) * width + px] = fg;
      }
    }
  }
  rect_t drawn = put_pixels(field.data(), width, left, top, width, height, screen_rect(), false);
  region_grow(drawn);
}

// Starts a new, zeroed screen: pointers from graphics_tile_get become invalid, and the region is
// emptied because its coordinates belonged to the old size. The bars have to be redrawn
// afterwards.
void resize_screen(unsigned width, unsigned height) {
  rfbWindowX = width;
  rfbWindowY = height;
  rfbScreen.assign((size_t)width * height, 0);
  shared_width = width;
  shared_height = height;
  region_empty();
}

}  // namespace

void rfb_draw_init(unsigned tile_width, unsigned tile_height, unsigned headerbar_y) {
  rfbTileX = tile_width;
  rfbTileY = tile_height;
  rfbHeaderbarY = headerbar_y;
  rfbDimensionX = 720;
  rfbDimensionY = 480;
  font_width = 8;
  font_height = 16;
  text_cols = 80;
  text_rows = 25;
  rfbCursorX = rfbCursorY = 0;
  rfbBitmapCount = 0;
  rfbHeaderbarBitmapCount = 0;
  rfbOriginLeft = rfbOriginRight = 0;
  memset(rfbStatusitemActive, 0, sizeof(rfbStatusitemActive));
  resize_screen(720, headerbar_y + 480 + RFB_STATUSBAR_Y);
  // The font's bit 0 is its leftmost pixel; the display's copy has it in bit 7.
  for (unsigned ch = 0; ch < 256; ch++) {
    for (unsigned row = 0; row < 16; row++) {
      // Mirrors the byte: 0x06 becomes 0x60. Glyphs are 16 bytes apart in the source and 32 in
      // text_font.
      u8 b = qx_vgafont[ch * 16 + row], r = 0;
      for (unsigned i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
      theRfbGui->text_font[ch * 32 + row] = r;
    }
  }
  memset(rfbPalette, 0, sizeof(rfbPalette));
  rfbPalette[7] = 0xad;
  rfbPalette[63] = 0xff;
}

// Can be called twice, as by exit() and then the destructor: the second call finds the buffers
// already empty.
void rfb_draw_exit() {
  rfbScreen.clear();
  rfbScreen.shrink_to_fit();
  rfbWindowX = rfbWindowY = 0;
  shared_width = shared_height = 0;
  for (auto &b : rfbBitmaps) {
    b.bits.clear();
    b.bits.shrink_to_fit();
  }
  rfbBitmapCount = 0;
  region_empty();
}

unsigned rfb_screen_width() {
  return shared_width;
}

unsigned rfb_screen_height() {
  return shared_height;
}

unsigned rfb_headerbar_height() {
  return rfbHeaderbarY;
}

// Only x is tested, as the caller has already placed y in the bar. On a miss the result is -1 and
// *handler is left alone.
int rfb_headerbar_hit(unsigned x, void (**handler)()) {
  for (unsigned i = 0; i < rfbHeaderbarBitmapCount; i++) {
    int left = button_x(i);
    int width = (int)rfbBitmaps[rfbHeaderbarBitmaps[i].index].w;
    if ((int)x >= left && (int)x < left + width) {
      *handler = rfbHeaderbarBitmaps[i].f;
      return (int)i;
    }
  }
  return -1;
}

void rfb_region_whole_screen() {
  rfbUpdateRegion.r = screen_rect();
  rfbUpdateRegion.pending = true;
}

// The pending test stands before the call that takes the client's request, so a request is not
// used up while there is nothing to send.
void rfb_send_update_region() {
  // Changes wait for a client that can take them.
  if (!rfbUpdateRegion.pending || !rfb_take_update_request()) return;
  rect_t r = rfbUpdateRegion.r;
  region_empty();
  if (r.x < 0 || r.y < 0 || r.x + r.w > (int)rfbWindowX || r.y + r.h > (int)rfbWindowY) {
    theRfbGui->error("Dimensions out of bounds.  x=%i y=%i w=%i h=%i", r.x, r.y, r.w, r.h);
    r = intersect(r, screen_rect());
  }
  send_rect(r);
}

// Describes BGR233 to adapters that draw in place. line_bytes is the width of the whole window,
// matching the pointers from graphics_tile_get. When info is null the structure comes from malloc
// and no pointer to it is kept here, so it passes to the caller.
qx_svga_tileinfo_t *qx_rfb_gui_c::graphics_tile_info(qx_svga_tileinfo_t *info) {
  if (info == nullptr) {
    info = (qx_svga_tileinfo_t *)malloc(sizeof(qx_svga_tileinfo_t));
    if (info == nullptr) return nullptr;
  }
  info->bits_per_pixel = 8;
  info->line_bytes = (u16)rfbWindowX;
  info->red_top = 3;
  info->green_top = 6;
  info->blue_top = 8;
  info->red_mask = 0x07;
  info->green_mask = 0x38;
  info->blue_mask = 0xc0;
  info->indexed = 0;
  info->little_endian = 1;
  return info;
}

// Gives the address of a tile inside rfbScreen, cut at the guest area's edge: at x = 712 of 720 a
// 16-pixel tile is 8 wide. Pixels written there are not sent until graphics_tile_update_in_place
// reports the area.
u8 *qx_rfb_gui_c::graphics_tile_get(unsigned x, unsigned y, unsigned *w, unsigned *h) {
  unsigned gw = guest_width(), gh = guest_height();
  if (x >= gw || y >= gh) {
    // Outside the buffer: nothing to draw into.
    *w = *h = 0;
    return nullptr;
  }
  *w = std::min(rfbTileX, gw - x);
  *h = std::min(rfbTileY, gh - y);
  return &rfbScreen[(size_t)(y + rfbHeaderbarY) * rfbWindowX + x];
}

void qx_rfb_gui_c::graphics_tile_update_in_place(unsigned x, unsigned y, unsigned w, unsigned h) {
  region_grow(intersect({(int)x, (int)(y + rfbHeaderbarY), (int)w, (int)h}, guest_rect()));
}

void qx_rfb_gui_c::graphics_tile_update(u8 *tile, unsigned x, unsigned y) {
  rect_t drawn = put_pixels(tile, rfbTileX, (int)x, (int)(y + rfbHeaderbarY), rfbTileX, rfbTileY,
                            guest_rect(), false);
  region_grow(drawn);
}

// Redraws the cells that differ between the two buffers, or all of them when the font changed or
// the blink phase turned. It writes to old_text: the complement of a new byte cannot compare equal
// to it, which forces that cell to be redrawn.
void qx_rfb_gui_c::text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x,
                               unsigned long cursor_y, qx_vga_tminfo_t tm_info) {
  unsigned cs_start = tm_info.cursor_start_line, cs_end = tm_info.cursor_end_line;
  unsigned line_offset = tm_info.line_offset;
  bool blink_mode = tm_info.blink_state & QX_TEXT_BLINK_MODE;
  bool blink_toggle = tm_info.blink_state & QX_TEXT_BLINK_TOGGLE;
  bool blink_visible = tm_info.blink_state & QX_TEXT_BLINK_STATE;
  bool force = blink_mode && blink_toggle;
  if (font_changed) {
    force = true;
    font_changed = 0;
  }
  // Redraws the cell the cursor leaves, even if its text is unchanged. The stored position may
  // come from a mode with more columns or rows, hence the bounds test.
  if (rfbCursorX < text_cols && rfbCursorY < text_rows) {
    unsigned off = rfbCursorY * line_offset + rfbCursorX * 2;
    old_text[off] = (u8)~new_text[off];
  }
  bool show_cursor =
      cs_end >= cs_start && cs_start < font_height && cursor_x < text_cols && cursor_y < text_rows;
  if (show_cursor) {
    unsigned off = (unsigned)(cursor_y * line_offset + cursor_x * 2);
    old_text[off] = (u8)~new_text[off];
  }
  u8 cell[9 * 32];
  for (unsigned r = 0; r < text_rows; r++) {
    for (unsigned c = 0; c < text_cols; c++) {
      unsigned off = r * line_offset + c * 2;
      if (!force && old_text[off] == new_text[off] && old_text[off + 1] == new_text[off + 1])
        continue;
      u8 ch = new_text[off], attr = new_text[off + 1];
      if (blink_mode) {
        bool blinking = attr & 0x80;
        attr &= 0x7f;
        // In the hidden phase the text takes the background colour: attribute 0x9e has lost its
        // blink bit, giving 0x1e, and now becomes 0x11.
        if (blinking && !blink_visible) attr = (u8)((attr & 0x70) | (attr >> 4));
      }
      u8 fg = vgaPalette[attr & 0x0f], bg = vgaPalette[attr >> 4];
      bool cursor_here = show_cursor && c == cursor_x && r == cursor_y;
      const u8 *glyph = &text_font[ch * 32];
      // Line-drawing characters repeat their eighth column in the ninth so that horizontal lines
      // join between cells; others get background there.
      bool ninth_repeats = tm_info.line_graphics_enabled && ch >= 0xc0 && ch <= 0xdf;
      for (unsigned row = 0; row < font_height; row++) {
        bool invert = cursor_here && row >= cs_start && row <= cs_end;
        u8 on = invert ? bg : fg, off_colour = invert ? fg : bg;
        u8 bits = glyph[row];
        u8 *out = &cell[row * font_width];
        for (unsigned i = 0; i < 8; i++) out[i] = (bits >> (7 - i)) & 1 ? on : off_colour;
        if (font_width == 9) out[8] = ninth_repeats && (bits & 1) ? on : off_colour;
      }
      rect_t drawn = put_pixels(cell, font_width, (int)(c * font_width),
                                (int)(rfbHeaderbarY + r * font_height), font_width, font_height,
                                guest_rect(), false);
      region_grow(drawn);
    }
  }
  rfbCursorX = (unsigned)cursor_x;
  rfbCursorY = (unsigned)cursor_y;
}

// Scales each part to its bits with rounding: 170 for all three gives 5, 5 and 2, packed as 0xad.
// Pixels already in rfbScreen change only when they are drawn again.
bool qx_rfb_gui_c::palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) {
  rfbPalette[index & 0xff] = (u8)(((red * 7 + 127) / 255) | (((green * 7 + 127) / 255) << 3) |
                                  (((blue * 3 + 127) / 255) << 6));
  return true;
}

void qx_rfb_gui_c::dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                                    unsigned bpp) {
  // Any depth draws the same way: the adapter converts 15-, 16-, 24- and 32-bit pixels into the
  // BGR233 format graphics_tile_info reports, and the client gets them in its own format.
  (void)bpp;
  // A font size of 0 keeps the last text metrics. This comes before the early return because the
  // font may change while the resolution does not. The limits match the 9 x 32 cell in
  // text_update.
  if (fheight > 0 && fwidth > 0) {
    font_height = std::min(fheight, 32u);
    font_width = std::min(fwidth, 9u);
    text_cols = x / fwidth;
    text_rows = y / fheight;
  }
  if (y > 768 || x > 1024) {
    panic("dimension_update(): RFB doesn't support graphics mode %dx%d", x, y);
    return;
  }
  if (x == rfbDimensionX && y == rfbDimensionY) return;
  if (desktop_resizable) {
    rfbDimensionX = x;
    rfbDimensionY = y;
    resize_screen(x, y + rfbHeaderbarY + RFB_STATUSBAR_Y);
    rfb_send_update(0, 0, (int)rfbWindowX, (int)rfbWindowY, RFB_ENCODING_DESKTOP_SIZE, nullptr);
    show_headerbar();
    return;
  }
  // Cleared and sent while rfbDimensionX and rfbDimensionY still hold the old mode, so a larger
  // old picture leaves nothing around a smaller new one.
  clear_screen();
  send_rect(guest_rect());
  rfbDimensionX = x;
  rfbDimensionY = y;
}

void qx_rfb_gui_c::clear_screen() {
  rect_t g = guest_rect();
  if (g.empty()) return;
  // Zeroes whole rows of the buffer between the bars; nothing is sent or added to the region here.
  memset(&rfbScreen[(size_t)g.y * rfbWindowX], 0, (size_t)g.h * rfbWindowX);
}

unsigned qx_rfb_gui_c::create_bitmap(const unsigned char *bmap, unsigned xdim, unsigned ydim) {
  if (rfbBitmapCount >= RFB_MAX_BITMAPS) {
    error("too many pixmaps.");
    return 0;
  }
  auto &b = rfbBitmaps[rfbBitmapCount];
  b.bits.assign(bmap, bmap + xdim * ydim / 8);
  b.w = xdim;
  b.h = ydim;
  return rfbBitmapCount++;
}

unsigned qx_rfb_gui_c::headerbar_bitmap(unsigned bmap_id, unsigned alignment, void (*f)()) {
  if (rfbHeaderbarBitmapCount >= RFB_MAX_HEADERBAR_BUTTONS || bmap_id >= rfbBitmapCount) return 0;
  auto &hb = rfbHeaderbarBitmaps[rfbHeaderbarBitmapCount];
  hb.index = bmap_id;
  hb.yorigin = 0;
  hb.alignment = alignment;
  hb.f = f;
  // Left buttons store the total before their own width is added, right ones after it, because
  // button_x subtracts from the right edge: two 32-pixel buttons get 0 and 32, or 32 and 64.
  if (alignment == QX_GRAVITY_LEFT) {
    hb.xorigin = rfbOriginLeft;
    rfbOriginLeft += rfbBitmaps[bmap_id].w;
  } else {
    rfbOriginRight += rfbBitmaps[bmap_id].w;
    hb.xorigin = rfbOriginRight;
  }
  return rfbHeaderbarBitmapCount++;
}

// Positions are not worked out again, so the new bitmap has to be as wide as the old one to fit
// its place.
void qx_rfb_gui_c::replace_bitmap(unsigned hbar_id, unsigned bmap_id) {
  if (hbar_id >= rfbHeaderbarBitmapCount || bmap_id >= rfbBitmapCount) return;
  if (rfbHeaderbarBitmaps[hbar_id].index == bmap_id) return;
  rfbHeaderbarBitmaps[hbar_id].index = bmap_id;
  draw_bitmap(bmap_id, button_x(hbar_id), 0, RFB_HEADERBAR_COLOUR, true);
}

void qx_rfb_gui_c::show_headerbar() {
  if (rfbScreen.empty()) return;
  std::vector<u8> bar((size_t)rfbWindowX * rfbHeaderbarY, 63);
  put_pixels(bar.data(), rfbWindowX, 0, 0, rfbWindowX, rfbHeaderbarY, screen_rect(), false);
  for (unsigned i = 0; i < rfbHeaderbarBitmapCount; i++) {
    draw_bitmap(rfbHeaderbarBitmaps[i].index, button_x(i), 0, RFB_HEADERBAR_COLOUR, false);
  }
  // The status bar: background, with separators before each element but the first.
  u8 fg = vgaPalette[RFB_HEADERBAR_COLOUR & 0x0f], bg = vgaPalette[RFB_HEADERBAR_COLOUR >> 4];
  std::vector<u8> status((size_t)rfbWindowX * RFB_STATUSBAR_Y, bg);
  for (int e = 1; e < RFB_STATUS_ELEMENTS; e++) {
    int x = rfbStatusitemPos[e];
    if (x >= (int)rfbWindowX) break;
    for (unsigned line = 1; line < RFB_STATUSBAR_Y; line++) status[line * rfbWindowX + x] = fg;
  }
  put_pixels(status.data(), rfbWindowX, 0, (int)rfbWindowY - RFB_STATUSBAR_Y, rfbWindowX,
             RFB_STATUSBAR_Y, screen_rect(), false);
  for (unsigned i = 0; i < status_item_count; i++) {
    draw_status_element((int)i + 1, status_items[i], rfbStatusitemActive[i + 1], false);
  }
}

// A negative element sets all items at once; an index beyond the items in use is ignored.
void qx_rfb_gui_c::statusbar_setitem(int element, bool active, bool w) {
  if (element < 0) {
    for (unsigned i = 0; i < status_item_count; i++) {
      draw_status_element((int)i + 1, status_items[i], active, w);
    }
    return;
  }
  if ((unsigned)element < status_item_count) {
    draw_status_element(element + 1, status_items[element], active, w);
  }
}

void qx_rfb_gui_c::show_ips(u32 ips_count) {
  char text[32];
  // With ten digits the text is 15 characters, 120 pixels of the 167 in field 0.
  snprintf(text, sizeof(text), "IPS: %9u", ips_count);
  draw_status_element(0, text, true, false);
}

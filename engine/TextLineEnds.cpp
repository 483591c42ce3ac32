/*
 * Converts LF line ends to CR LF for sending and back again for receiving. TLineEndReader keeps
 * one flag between reads, so a CR LF split across two reads still becomes one LF.
 */
#include "engine/TextLineEnds.h"

#include <algorithm>
#include <cstring>

namespace ferrowyn {

size_t ExpandLineEnds(const char* text, size_t count, char* wire) {
  const char* const end = text + count;
  char* out = wire;
  while (text < end) {
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
    const char* runEnd = lf ? lf : end;
    std::memcpy(out, text, static_cast<size_t>(runEnd - text));
    out += runEnd - text;
    if (!lf) break;
    *out++ = '\r';
    *out++ = '\n';
    text = lf + 1;
  }
  return static_cast<size_t>(out - wire);
}

size_t TextBytesOf(const char* wire, size_t count) {
  // Each LF in the wire bytes stood for one added CR, so 10 wire bytes holding 2 LFs stand for 8
  // local bytes.
  return count - static_cast<size_t>(std::count(wire, wire + count, '\n'));
}

char* TLineEndReader::Read(char* data, size_t& count) {
  if (heldCr_) {
    heldCr_ = false;
    *--data = '\r';
    ++count;
  }
  char* const end = data + count;
  char* out = data;
  const char* in = data;
  while (in < end) {
    const char* cr = static_cast<const char*>(std::memchr(in, '\r', static_cast<size_t>(end - in)));
    const char* runEnd = cr ? cr : end;
    if (out != in) std::memmove(out, in, static_cast<size_t>(runEnd - in));
    out += runEnd - in;
    if (!cr) break;
    if (cr + 1 == end) {
      heldCr_ = true;  // the LF may open the next read
      break;
    }
    if (cr[1] != '\n') *out++ = '\r';
    in = cr + 1;
  }
  count = static_cast<size_t>(out - data);
  return data;
}

} // namespace ferrowyn

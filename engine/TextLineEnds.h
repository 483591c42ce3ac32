#pragma once
// Line ends in ASCII type (TYPE A): the data connection carries every line end as CR LF (RFC 959, 3.1.1.1),
// while a local text file ends its lines with LF.
#include <cstddef>

namespace ferrowyn {

// Writes Count bytes of Text to Wire with every LF as CR LF, every other byte (a CR too) as it is; Wire
// holds at least twice Count bytes and does not overlap Text. The bytes written.
size_t ExpandLineEnds(const char* text, size_t count, char* wire);

// Local bytes in Count bytes of what ExpandLineEnds wrote: one CR fewer for each LF.
size_t TextBytesOf(const char* wire, size_t count);

// Turns what arrives in ASCII type back into local text, read after read: every CR LF becomes LF, a CR that
// no LF follows stays, also when the read ends between the two.
class TLineEndReader {
public:
  // Converts the Count bytes at Data in place and returns where the local bytes start; Count becomes their
  // number. Data[-1] must be writable: a CR held back at the end of the last read may be put there.
  char* Read(char* data, size_t& count);
  // A CR held back at the end of the data: it stays, as no LF followed it.
  bool HoldsCarriageReturn() const { return heldCr_; }
  void Clear() { heldCr_ = false; }

private:
  bool heldCr_ = false;
};

} // namespace ferrowyn

// Line ends of ASCII type: LF goes out as CR LF, and CR LF comes back as LF whatever the reads cut.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/TextLineEnds.h"
#include "tests/engine/EngineFixture.h"

namespace ferrowyn {
namespace {

using testing::WithCrBeforeEachLf;

std::string Expand(const std::string& text) {
  std::string wire(2 * text.size(), '\0');
  wire.resize(ExpandLineEnds(text.data(), text.size(), wire.data()));
  return wire;
}

// What the reader makes of Wire arriving in reads of at most Step bytes, the held CR flushed at the end.
std::string ReadBack(const std::string& wire, size_t step) {
  TLineEndReader reader;
  std::string text;
  std::vector<char> buffer(step + 1);
  for (size_t at = 0; at < wire.size(); at += step) {
    size_t count = std::min(step, wire.size() - at);
    std::copy_n(wire.data() + at, count, buffer.data() + 1);
    const char* local = reader.Read(buffer.data() + 1, count);
    text.append(local, count);
  }
  if (reader.HoldsCarriageReturn()) text += '\r';
  return text;
}

std::string MixedLines(size_t size) {
  std::string text;
  for (size_t line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line);
    text += line % 3 == 0 ? "\r\n" : line % 7 == 0 ? "\r" : "\n";
  }
  text.resize(size);
  return text;
}

struct Case {
  const char* label;
  std::string text;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"lf", "one\ntwo\n"},
      {"crlf", "one\r\ntwo\r\n"},
      {"bare-cr", "one\rtwo\r"},
      {"cr-cr-lf", "one\r\r\ntwo\n"},
      {"no-final-line-end", "one\ntwo"},
      {"empty", ""},
      {"only-line-ends", "\n\n\r\n\r\r\n\r"},
      {"mixed-1-mib", MixedLines(1 << 20)},
  };
  return cases;
}

TEST(TextLineEnds, EveryLfGoesAsCrLfAndEveryOtherByteAsItIs) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.label);
    const std::string wire = Expand(c.text);
    EXPECT_TRUE(wire == WithCrBeforeEachLf(c.text));
    EXPECT_EQ(TextBytesOf(wire.data(), wire.size()), c.text.size());
  }
}

// Read sizes of 1 and 2 put every CR LF across two reads somewhere; 4096 and 65,536 are what sockets give.
TEST(TextLineEnds, WhatWentOutComesBackWhateverTheReadsCut) {
  for (const auto& c : Cases()) {
    for (const size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}, size_t{65'536}}) {
      SCOPED_TRACE(std::string(c.label) + " in reads of " + std::to_string(step));
      EXPECT_TRUE(ReadBack(WithCrBeforeEachLf(c.text), step) == c.text);
    }
  }
}

TEST(TextLineEnds, OnlyACrRightBeforeAnLfGoes) {
  const struct {
    std::vector<std::string> reads;
    std::string text;
  } cases[] = {
      {{"a\r", "\nb"}, "a\nb"},        // the pair cut between two reads
      {{"a\r", "b"}, "a\rb"},          // a CR held back that no LF followed
      {{"a\r", "\r\n"}, "a\r\n"},      // CR CR LF across the reads
      {{"a\r"}, "a\r"},                // a CR at the very end of the data
      {{"\r\n\r\n", "\r", "\n"}, "\n\n\n"},
  };
  for (const auto& c : cases) {
    TLineEndReader reader;
    std::string text;
    for (const std::string& read : c.reads) {
      std::string buffer = " " + read;
      size_t count = read.size();
      const char* local = reader.Read(buffer.data() + 1, count);
      text.append(local, count);
    }
    if (reader.HoldsCarriageReturn()) text += '\r';
    EXPECT_EQ(text, c.text);
  }
}

} // namespace
} // namespace ferrowyn

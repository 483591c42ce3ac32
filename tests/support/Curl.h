#pragma once
// curl, the yardstick of what a server stores from a well-behaved client.
#include <string>
#include <vector>

namespace ferrowyn::testsupport {

// Runs curl with arguments to its end (within a minute), its output appended to logPath; "" when it
// succeeded, else its command line, how it ended and its log.
std::string RunCurl(const std::vector<std::string>& arguments, const std::string& logPath);

} // namespace ferrowyn::testsupport

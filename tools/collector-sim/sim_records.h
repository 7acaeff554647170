// Records of the simulated collector: split from a file's text, generated
// with content a test can check, and joined for the store file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One record per line; lines end at CR LF, CR or LF, and a last line without
// a line end counts. An empty text has no records.
std::vector<std::string> SplitRecordLines(std::string_view text);

// Every record followed by CR LF.
std::string JoinRecordLines(const std::vector<std::string>& records);

// Record number (1-based) as decimal, a comma, then letters that depend on
// the number and the position; cut or filled to exactly length bytes.
// GeneratedRecord(1, 8) is "1,DEFGHI".
std::string GeneratedRecord(std::uint64_t number, std::size_t length);
std::vector<std::string> GenerateRecords(std::uint64_t count, std::size_t length);

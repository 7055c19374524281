// A strict reader of plain CSV for the tests, written apart from the tools'
// own reader: a single header line, then records with as many fields; fields
// separated by a bare comma, quoted with '"' ("" for a quote) where needed;
// CR LF or LF line ends. Blanks are kept as they are, so a padded table
// shows up as names and numbers with spaces in them. Any other shape is a
// test failure.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillan::testing {

struct PlainCsv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    // The field of `row` under the column `name` (a test failure when absent).
    std::string At(size_t row, const std::string& name) const {
        for (size_t c = 0; c < header.size(); ++c)
            if (header[c] == name) return rows.at(row).at(c);
        ADD_FAILURE() << "no column " << name;
        return {};
    }
};

// Reads `path`; `error` gets the first fault found (empty when none).
inline PlainCsv ReadPlainCsv(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    PlainCsv csv;
    error.clear();
    if (!in) error = "cannot read " + path;
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size() && error.empty(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            if (!field.empty() || wasQuoted) error = "a quote inside an unquoted field";
            quoted = wasQuoted = true;
        } else if (c == ',') {
            record.push_back(field), field.clear(), wasQuoted = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) error = "a CR without LF";
            if (c == '\r') ++i;
            record.push_back(field), field.clear(), wasQuoted = false;
            records.push_back(record), record.clear();
        } else {
            if (wasQuoted) error = "text after a closing quote";
            field += c;
        }
    }
    if (quoted && error.empty()) error = "a quote left open";
    if (!field.empty() || !record.empty()) record.push_back(field), records.push_back(record);
    if (records.empty() && error.empty()) error = "no header";
    for (size_t r = 0; r < records.size() && error.empty(); ++r) {
        if (records[r].size() != records[0].size())
            error = "record " + std::to_string(r + 1) + " has " + std::to_string(records[r].size()) +
                    " fields, the header " + std::to_string(records[0].size());
        for (const auto& f : records[r])
            if (!f.empty() && (f.front() == ' ' || f.back() == ' ')) error = "padded field '" + f + "'";
    }
    if (!error.empty()) return csv;
    csv.header = records[0];
    csv.rows.assign(records.begin() + 1, records.end());
    return csv;
}

// Reads `path` and fails the test when it is not plain CSV with exactly the
// columns `header`.
inline PlainCsv ExpectPlainCsv(const std::string& path, const std::vector<std::string>& header) {
    std::string error;
    PlainCsv csv = ReadPlainCsv(path, error);
    EXPECT_EQ(error, "") << path;
    EXPECT_EQ(csv.header, header) << path;
    return csv;
}

}  // namespace quillan::testing

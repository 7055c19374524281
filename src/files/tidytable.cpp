#include "files/tidytable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "files/textfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

std::string CsvField(std::string_view text) {
    const bool blankEnds = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                             text.back() == ' ' || text.back() == '\t');
    if (!blankEnds && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(fields[i]);
    }
    return line;
}

std::vector<std::string> SplitCsvLine(std::string_view line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        // blanks before a quoted field are padding
        size_t start = pos;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        std::string field;
        size_t end = 0;
        if (start < line.size() && line[start] == '"') {
            size_t i = start + 1;
            for (;; ++i) {
                if (i >= line.size()) throw Exception("a quoted field is not closed");
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                field += line[i];
            }
            end = line.find(',', i + 1);
            if (!TrimBlanks(line.substr(i + 1, end == std::string_view::npos ? end : end - i - 1)).empty())
                throw Exception("text after the closing quote of a field");
        } else {
            end = line.find(',', pos);
            field = std::string(TrimBlanks(line.substr(pos, end == std::string_view::npos ? end : end - pos)));
        }
        fields.push_back(std::move(field));
        if (end == std::string_view::npos) return fields;
        pos = end + 1;
    }
}

void WriteCsvTable(const std::string& path, const TableRows& lines) {
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    for (const auto& fields : lines) writer.WriteLine(CsvLine(fields));
    writer.Commit();
}

std::string JsonPathFor(const std::string& tablePath) {
    const size_t slash = tablePath.find_last_of('/');
    const size_t dot = tablePath.find_last_of('.');
    // a dot that begins the name (".hidden") starts no extension
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExtension ? tablePath.substr(0, dot) : tablePath;
    // a table named x.json keeps its name for itself
    return hasExtension && tablePath.substr(dot) == ".json" ? tablePath + ".json" : stem + ".json";
}

std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

JsonObject& JsonObject::AddRaw(const std::string& key, std::string json) {
    members_.push_back({key, std::move(json), {}, {}, false});
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
    return AddRaw(key, JsonQuoted(value));
}

JsonObject& JsonObject::Add(const std::string& key, double value) {
    return AddRaw(key, std::isfinite(value) ? FormatGeneral(value) : "null");
}

JsonObject& JsonObject::Add(const std::string& key, long long value) { return AddRaw(key, std::to_string(value)); }

JsonObject& JsonObject::Add(const std::string& key, bool value) { return AddRaw(key, value ? "true" : "false"); }

JsonObject& JsonObject::Add(const std::string& key, const std::vector<std::string>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + JsonQuoted(values[i]);
    return AddRaw(key, text + "]");
}

JsonObject& JsonObject::Add(const std::string& key, const JsonObject& value) {
    members_.push_back({key, {}, {value}, {}, false});
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::vector<JsonObject>& values) {
    members_.push_back({key, {}, {}, values, true});
    return *this;
}

std::string JsonObject::Compact() const {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        out += (i > 0 ? ", " : "") + JsonQuoted(m.key) + ": ";
        if (m.isArray) {
            out += "[";
            for (size_t k = 0; k < m.objects.size(); ++k) out += (k > 0 ? ", " : "") + m.objects[k].Compact();
            out += "]";
        } else {
            out += m.object.empty() ? m.json : m.object[0].Compact();
        }
    }
    return out + "}";
}

std::string JsonObject::Text(int indent) const {
    const std::string pad(static_cast<size_t>(indent) * 2, ' '), inner = pad + "  ";
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        out += (i > 0 ? ",\n" : "\n") + inner + JsonQuoted(m.key) + ": ";
        if (m.isArray) {
            // one element a line
            out += "[";
            for (size_t k = 0; k < m.objects.size(); ++k)
                out += (k > 0 ? ",\n" : "\n") + inner + "  " + m.objects[k].Compact();
            out += m.objects.empty() ? "]" : "\n" + inner + "]";
        } else {
            out += m.object.empty() ? m.json : m.object[0].Text(indent + 1);
        }
    }
    return out + (members_.empty() ? "}" : "\n" + pad + "}");
}

void WriteJsonFile(const std::string& path, const JsonObject& object) {
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    writer.Write(object.Text() + "\n");
    writer.Commit();
}

std::vector<std::string> ReadJsonStrings(const std::string& path, const std::string& key) {
    LineReader reader;
    reader.Open(path);
    std::string text, line;
    while (reader.ReadLine(line)) text += line + "\n";
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
    } catch (const boost::property_tree::json_parser_error& e) {
        throw Exception(path + " line " + std::to_string(e.line()) + ": " + e.message());
    }
    std::vector<std::string> values;
    const auto found = tree.get_child_optional(key);
    if (!found) return values;
    for (const auto& [name, child] : *found) values.push_back(child.get_value<std::string>());
    return values;
}

std::string FormatAligned(const TableRows& rows) {
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

}  // namespace quillan

/*
 * Finds the model's drivers, states, parameters and processes from text a user typed. Entries
 * gathers the symbol, name and units of one kind from the model's 1-based arrays. ClosestSymbols
 * ranks those entries by case-blind edit distance to make suggestions, and FindParameter puts the
 * suggestions into its error through JoinWords. SymbolListText lays the same entries out as a
 * table.
 */
#include "run/symbols.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "files/tidytable.h"
#include "model/stypes.h"

namespace quillan {

// For a negative start the roles swap so low stays below high: -2 gives -20 and -0.2, while 3
// gives 0.3 and 30. For zero, low and high are left untouched.
bool DefaultBounds(double start, double& low, double& high) {
    if (start == 0) return false;
    low = start > 0 ? start / 10 : start * 10;
    high = start > 0 ? start * 10 : start / 10;
    return true;
}

namespace {

// The char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Levenshtein distance kept in one row: before row[j] is overwritten, its old value is saved as
// the next column's diagonal. "pmaxx" against "pmax" gives 1, one deletion.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

struct Entry {
    std::string symbol, name, units;
};

// Processes start at NumStates+1, so the first NumStates of them are never listed.
// kOutputVariables gives drivers, then states, then processes, and an unknown kind gives an empty
// list.
std::vector<Entry> Entries(const Model& model, int kind) {
    std::vector<Entry> entries;
    switch (kind) {
        case vkDriver:
            for (int i = 1; i <= model.ModelDef.NumDrivers; ++i)
                entries.push_back({model.Drivers[i].Symbol, model.Drivers[i].Name, model.Drivers[i].Units});
            break;
        case vkState:
            for (int i = 1; i <= model.ModelDef.NumStates; ++i)
                entries.push_back({model.States[i].Symbol, model.States[i].Name, model.States[i].Units});
            break;
        case vkParam:
            for (int i = 1; i <= model.ModelDef.NumParams; ++i)
                entries.push_back({model.Params[i].Symbol, model.Params[i].Name, model.Params[i].Units});
            break;
        case vkProcess:
            for (int i = model.ModelDef.NumStates + 1; i <= model.ModelDef.NumProcesses; ++i)
                entries.push_back({model.Processes[i].Symbol, model.Processes[i].Name, model.Processes[i].Units});
            break;
        case kOutputVariables:
            for (const int k : {vkDriver, vkState, vkProcess})
                for (Entry& e : Entries(model, k)) entries.push_back(std::move(e));
            break;
        default: break;
    }
    return entries;
}

}  // namespace

std::vector<std::string> ClosestSymbols(const Model& model, int kind, const std::string& text, size_t count) {
    const std::string wanted = Lower(text);
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const Entry& e : Entries(model, kind)) {
        // A variable's distance is the smaller of those to its symbol and to its name, so a typed
        // name can match as well as a symbol.
        const size_t d = std::min(EditDistance(wanted, Lower(e.symbol)), EditDistance(wanted, Lower(e.name)));
        ranked.emplace_back(d, e.symbol);
    }
    // The stable sort keeps the model's order among equal distances, which decides which of them
    // survive the count.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> symbols;
    for (const auto& [distance, symbol] : ranked) {
        // A count of 0 returns an empty list.
        if (symbols.size() == count) break;
        if (distance > ranked.front().first) break;  // only the nearest
        // A symbol that occurs twice in the model is listed once.
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(symbol);
    }
    return symbols;
}

std::string JoinWords(const std::vector<std::string>& words, const std::string& conjunction) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The conjunction goes only before the last word: {"A","B","C"} with "or" gives "A, B or
        // C"; no words give "".
        if (i > 0) out += i + 1 == words.size() ? " " + conjunction + " " : ", ";
        out += words[i];
    }
    return out;
}

int FindParameter(const Model& model, const std::string& text) {
    // Symbols win over names. Symbols are tried from the last parameter down, so a repeated symbol
    // finds the highest index; names are tried from the first up.
    for (int i = model.ModelDef.NumParams; i >= 1; --i)
        if (model.Params[i].Symbol == text) return i;
    for (int i = 1; i <= model.ModelDef.NumParams; ++i)
        if (model.Params[i].Name == text) return i;
    const std::vector<std::string> close = ClosestSymbols(model, vkParam, text);
    throw Exception(text + " is not a parameter" + (close.empty() ? "" : "; did you mean " + JoinWords(close, "or") + "?"));
}

std::string SymbolListText(const Model& model) {
    // The header row comes first, then the kinds in driver, state, parameter, process order, each
    // kind in the model's order.
    TableRows rows{{"kind", "symbol", "name", "units"}};
    const std::pair<int, const char*> kinds[] = {
        {vkDriver, "driver"}, {vkState, "state"}, {vkParam, "parameter"}, {vkProcess, "process"}};
    for (const auto& [kind, word] : kinds)
        for (const Entry& e : Entries(model, kind)) rows.push_back({word, e.symbol, e.name, e.units});
    return FormatAligned(rows);
}

}  // namespace quillan

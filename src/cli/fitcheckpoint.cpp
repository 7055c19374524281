/*
 * Turns a FitCheckpoint into line-based text and back again. FitCheckpointText writes a heading
 * line with the format number, then folder, argument, file and trial lines, and ends with an end
 * line giving the trial count and a Checksum of every byte before that line. ParseFitCheckpoint
 * checks the heading, the format and the end line before it reads any other line. It then reads
 * the lines between them with Words, one keyword per line, and refuses duplicate trials and a
 * trial count that differs from the end line.
 */
#include "cli/fitcheckpoint.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace quillan {

namespace {

// The first line is this text followed by the format number, with nothing else on it.
constexpr std::string_view kHeading = "quillan-fit checkpoint ";

// A text on one line: backslashes, line ends and carriage returns escaped.
std::string Escaped(std::string_view text) {
    std::string e;
    for (char c : text) {
        if (c == '\\') e += "\\\\";
        else if (c == '\n') e += "\\n";
        else if (c == '\r') e += "\\r";
        else e += c;
    }
    return e;
}

// Reverses Escaped: a backslash followed by n gives a line end. A backslash at the very end, or
// before any other character, is refused so that a changed text is not misread.
std::string Unescaped(std::string_view text) {
    std::string u;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            u += text[i];
            continue;
        }
        if (++i >= text.size()) throw CheckpointError("a text ends in the middle of an escape");
        const char c = text[i];
        if (c == '\\') u += '\\';
        else if (c == 'n') u += '\n';
        else if (c == 'r') u += '\r';
        else throw CheckpointError("a text holds an unknown escape");
    }
    return u;
}

// Always 16 lowercase hex digits, zero-padded: 255 gives 00000000000000ff. Hex below requires
// exactly that width.
std::string Hex64(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// The words of a line, split at single spaces, read one by one.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) {}
    // Returns the text up to the next space or to the line's end, and moves past that space. On
    // "end 3 ab" the calls give "end", "3" and "ab". The last call leaves pos_ at size + 1, which
    // marks the line as used up, so one more Next throws. Two spaces in a row, or a trailing
    // space, yield an empty word.
    std::string_view Next() {
        if (pos_ > line_.size()) throw CheckpointError("a line ends too early");
        const size_t space = line_.find(' ', pos_);
        const size_t end = space == std::string_view::npos ? line_.size() : space;
        const std::string_view word = line_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return word;
    }
    // All that is left of the line.
    std::string_view Rest() {
        // A used-up line gives an empty text. Otherwise the call marks the line as used up, so
        // ExpectEnd passes after it; this is how messages and paths that hold spaces are read.
        if (pos_ > line_.size()) return {};
        const std::string_view rest = line_.substr(pos_);
        pos_ = line_.size() + 1;
        return rest;
    }
    double Number() {
        double v = 0;
        if (!ParseExact(Next(), v)) throw CheckpointError("a number cannot be read");
        return v;
    }
    std::uint64_t Count(std::uint64_t most) {
        const std::string word(Next());
        char* end = nullptr;
        const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
        // A leading '-' is refused outright because strtoull would turn it into a huge value.
        // `most` caps the result, so Count(1) accepts only 0 and 1.
        if (word.empty() || word[0] == '-' || *end != '\0' || v > most) throw CheckpointError("a count cannot be read");
        return v;
    }
    std::uint64_t Hex() {
        const std::string word(Next());
        char* end = nullptr;
        const unsigned long long v = std::strtoull(word.c_str(), &end, 16);
        // The width check matches Hex64, so a shortened checksum is refused even when its digits
        // parse.
        if (word.size() != 16 || *end != '\0') throw CheckpointError("a checksum cannot be read");
        return v;
    }
    void ExpectEnd() const {
        // pos_ beyond the line's size means every word was taken; anything left, even a trailing
        // space, is refused.
        if (pos_ <= line_.size()) throw CheckpointError("a line goes on beyond its end");
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

// The most parameters and observations a trial line may claim: beyond any
// fit, so that a damaged count cannot make the reader reserve memory wildly.
constexpr std::uint64_t kMostValues = 1000000;

// Reads what follows "trial": the kind, the count P and P parameter values. A failed trial then
// has its escaped message as the rest of the line. A done trial has the sum, the used and left-out
// counts, a count M and M pairs of a 0/1 flag and a residual, so "trial done 1 x s 3 0 1 1 r"
// holds one value and one residual.
void ReadTrial(Words& w, TrialRecord& record) {
    const std::string_view kind = w.Next();
    if (kind != "done" && kind != "failed") throw CheckpointError("a trial is neither done nor failed");
    RecordedTrial t;
    const std::uint64_t p = w.Count(kMostValues);
    for (std::uint64_t i = 0; i < p; ++i) t.values.push_back(w.Number());
    if (kind == "failed") {
        t.outcome.kind = Outcome::Failed;
        t.outcome.message = Unescaped(w.Rest());
    } else {
        ObjectiveValue& v = t.outcome.value;
        v.sum = w.Number();
        v.used = static_cast<int>(w.Count(kMostValues));
        v.leftOut = static_cast<int>(w.Count(kMostValues));
        const std::uint64_t m = w.Count(kMostValues);
        for (std::uint64_t k = 0; k < m; ++k) {
            const std::uint64_t flag = w.Count(1);
            v.usedFlags.push_back(static_cast<char>(flag));
            v.residuals.push_back(w.Number());
        }
        w.ExpectEnd();
    }
    // Each parameter point may appear once; a second line for the same values is treated as
    // damage, not as an update.
    if (record.Find(t.values) != nullptr) throw CheckpointError("a point is recorded twice");
    record.Add(std::move(t.values), std::move(t.outcome));
}

}  // namespace

// Numbers are written with ExactText and residual flags as 1 or 0, which is what ReadTrial reads
// back. The end line's checksum covers the text built up to that point, so the end line is
// appended last.
std::string FitCheckpointText(const FitCheckpoint& c) {
    std::string text = std::string(kHeading) + std::to_string(kFitCheckpointFormat) + "\n";
    text += "folder " + Escaped(c.folder) + "\n";
    for (const std::string& a : c.arguments) text += "argument " + Escaped(a) + "\n";
    for (const auto& [path, f] : c.files)
        text += "file " + std::to_string(f.size) + " " + Hex64(f.checksum) + " " + Escaped(path) + "\n";
    for (const RecordedTrial& t : c.record.Trials()) {
        const bool done = t.outcome.kind == Outcome::Done;
        text += done ? "trial done " : "trial failed ";
        text += std::to_string(t.values.size());
        for (double v : t.values) text += " " + ExactText(v);
        if (done) {
            const ObjectiveValue& v = t.outcome.value;
            text += " " + ExactText(v.sum) + " " + std::to_string(v.used) + " " + std::to_string(v.leftOut) + " " +
                    std::to_string(v.residuals.size());
            for (size_t k = 0; k < v.residuals.size(); ++k)
                text += std::string(v.usedFlags[k] ? " 1 " : " 0 ") + ExactText(v.residuals[k]);
        } else {
            text += " " + Escaped(t.outcome.message);
        }
        text += "\n";
    }
    text += "end " + std::to_string(c.record.Trials().size()) + " " + Hex64(Checksum(text)) + "\n";
    return text;
}

FitCheckpoint ParseFitCheckpoint(std::string_view text) {
    if (text.substr(0, kHeading.size()) != kHeading) throw CheckpointError("not a quillan-fit checkpoint");
    const size_t firstEnd = text.find('\n');
    const std::string_view format = text.substr(kHeading.size(), firstEnd == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : firstEnd - kHeading.size());
    if (format != std::to_string(kFitCheckpointFormat))
        throw CheckpointError("written by another version of quillan-fit (checkpoint format '" + std::string(format) +
                              "', this version reads " + std::to_string(kFitCheckpointFormat) + ")");
    // The last line: "end TRIALS CHECKSUM" of all the text before it.
    if (text.empty() || text.back() != '\n') throw CheckpointError("damaged: it is cut short");
    // Searches from the second-to-last byte so that the final line end is skipped. If no earlier
    // line end exists, npos + 1 wraps to 0, which means there is no line before the last one.
    const size_t lastStart = text.find_last_of('\n', text.size() - 2) + 1;
    Words last(text.substr(lastStart, text.size() - 1 - lastStart));
    if (lastStart == 0 || last.Next() != "end") throw CheckpointError("damaged: it is cut short");
    FitCheckpoint c;
    std::uint64_t trials = 0;
    try {
        trials = last.Count(UINT64_MAX);
        const std::uint64_t checksum = last.Hex();
        last.ExpectEnd();
        // The checksum is checked before any body line is read, so an edited or shortened body is
        // reported as a mismatch rather than parsed into wrong values.
        if (checksum != Checksum(text.substr(0, lastStart))) throw CheckpointError("its checksum does not match");
        // The body runs from after the heading line to the start of the end line. Every line in it
        // ends in '\n', so find never returns npos here.
        size_t pos = firstEnd + 1;
        while (pos < lastStart) {
            const size_t end = text.find('\n', pos);
            Words w(text.substr(pos, end - pos));
            pos = end + 1;
            const std::string_view what = w.Next();
            if (what == "folder") c.folder = Unescaped(w.Rest());
            else if (what == "argument") c.arguments.push_back(Unescaped(w.Rest()));
            else if (what == "file") {
                FileFingerprint f;
                f.size = w.Count(UINT64_MAX);
                f.checksum = w.Hex();
                c.files.emplace_back(Unescaped(w.Rest()), f);
            } else if (what == "trial") ReadTrial(w, c.record);
            else throw CheckpointError("an unknown line '" + std::string(what) + "'");
        }
    } catch (const CheckpointError& e) {
        // Every error from the end line or the body gets the "damaged: " prefix; the heading and
        // format errors above keep their own wording.
        throw CheckpointError("damaged: " + e.message);
    }
    if (c.record.Trials().size() != trials) throw CheckpointError("damaged: the number of trials does not match");
    return c;
}

}  // namespace quillan

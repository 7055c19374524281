/*
 * Turns a SamplingCheckpoint into line-based text and back. Writer builds each line from
 * space-separated words. Texts carry a length prefix, so they may hold any bytes. A final line
 * holds a checksum of everything before it. ParseCheckpoint checks the heading, version and
 * checksum, then uses Reader to read the lines in exactly the order CheckpointText writes them,
 * bounding every count and range. It then copies the continuation's counters into the result's own
 * fields.
 */
#include "fit/samplingcheckpoint.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quillan {

using mcmc::ChainState;
using mcmc::Continuation;
using mcmc::Failure;
using mcmc::Point;

namespace {

// to_chars writes lowercase hex digits with no leading zeros and no terminator, for example 255
// gives "ff". A 64-bit value needs at most 16 digits, so the buffer always suffices.
std::string Hex64(std::uint64_t v) {
    char text[17];
    const auto end = std::to_chars(text, text + sizeof text, v, 16).ptr;
    return std::string(text, end);
}

// Appends the lines of a checkpoint.
class Writer {
public:
    // Every word but the first on a line is preceded by exactly one space, which is the single
    // space Reader::Word skips.
    Writer& Word(std::string_view w) {
        Space();
        text_ += w;
        return *this;
    }
    Writer& Number(long long v) { return Word(std::to_string(v)); }
    // Doubles go through ExactText. Reader::Number reads them back with ParseExact.
    Writer& Number(double v) { return Word(ExactText(v)); }
    Writer& Numbers(const std::vector<double>& v) {
        for (double x : v) Number(x);
        return *this;
    }
    // A text of any bytes: its length, then the bytes (the last on its line).
    Writer& Text(std::string_view t) {
        Number(static_cast<long long>(t.size()));
        // The bytes follow one space after the length without escaping. The reader takes exactly
        // that many bytes, so spaces and line ends inside them are harmless.
        text_ += ' ';
        text_ += t;
        return *this;
    }
    // Resets fresh_ so the next line's first word gets no leading space.
    Writer& End() {
        text_ += '\n';
        fresh_ = true;
        return *this;
    }
    std::string& Result() { return text_; }

private:
    void Space() {
        if (!fresh_) text_ += ' ';
        fresh_ = false;
    }
    std::string text_;
    bool fresh_ = true;
};

// Reads the lines of a checkpoint; any departure raises
// std::invalid_argument.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // line_ counts the lines End has consumed, starting at 1, so the message names the line being
    // read.
    [[noreturn]] void Damaged(const std::string& what) const {
        throw std::invalid_argument("the checkpoint is damaged (" + what + " on line " + std::to_string(line_) + ")");
    }
    void Expect(std::string_view word) {
        if (Word() != word) Damaged("'" + std::string(word) + "' expected");
    }
    // At most one space is skipped, so a doubled space reads as a missing word. A word stops at a
    // space or a line end, so reading never crosses a line.
    std::string_view Word() {
        if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\n') ++pos_;
        if (pos_ == start) Damaged("a word missing");
        return text_.substr(start, pos_ - start);
    }
    // The whole word must parse, with no trailing characters. The default lower bound of 0 rejects
    // negative numbers.
    long long Integer(long long least = 0, long long most = INT64_MAX) {
        const std::string_view w = Word();
        long long v = 0;
        const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (error != std::errc() || end != w.data() + w.size() || v < least || v > most) Damaged("a bad whole number");
        return v;
    }
    // A count of things that each take at least one byte of what is left.
    size_t Count() { return static_cast<size_t>(Integer(0, static_cast<long long>(text_.size() - pos_))); }
    // Parses the unprefixed hex that Hex64 writes.
    std::uint64_t Hash() {
        const std::string_view w = Word();
        std::uint64_t v = 0;
        const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
        if (error != std::errc() || end != w.data() + w.size()) Damaged("a bad hash");
        return v;
    }
    double Number() {
        double v = 0;
        if (!ParseExact(Word(), v)) Damaged("a bad number");
        return v;
    }
    // Used for values the sampler computes with, where NaN or infinity can only come from damage.
    double Finite() {
        const double v = Number();
        if (!std::isfinite(v)) Damaged("a number that is not finite");
        return v;
    }
    std::vector<double> Numbers(size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = Finite();
        return v;
    }
    // Given "3 a b", Count reads 3, the space after it is checked, and the text is "a b". The
    // length test is written so it cannot underflow, because pos_ < size is checked first.
    std::string Text() {
        const size_t n = Count();
        if (pos_ >= text_.size() || text_[pos_] != ' ' || text_.size() - pos_ - 1 < n) Damaged("a cut text");
        const std::string t(text_.substr(pos_ + 1, n));
        pos_ += 1 + n;
        return t;
    }
    // Each line must end exactly where its fields end. Anything left on the line is an error.
    void End() {
        if (pos_ >= text_.size() || text_[pos_] != '\n') Damaged("more on a line than expected");
        ++pos_;
        ++line_;
    }
    bool AtEnd() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace

// The lines must stay in the same order, and with the same fields, as ParseCheckpoint reads them.
// Every point is written with d values, taken from tinyScale.
std::string CheckpointText(const SamplingCheckpoint& cp) {
    const mcmc::Result& r = cp.result;
    const Continuation& c = r.continuation;
    const size_t d = c.tinyScale.size();
    Writer w;
    w.Word(kSamplingCheckpointHeading).Number(static_cast<long long>(kSamplingCheckpointVersion)).End();
    w.Word("program").Text(cp.program).End();
    // Writing counts before their items lets the parser resize first and then read exactly that
    // many lines.
    w.Word("arguments").Number(static_cast<long long>(cp.arguments.size())).End();
    for (const std::string& a : cp.arguments) w.Word("a").Text(a).End();
    w.Word("files").Number(static_cast<long long>(cp.files.size())).End();
    for (const CheckpointFile& f : cp.files)
        w.Word("file")
            .Number(static_cast<long long>(f.fingerprint.size))
            .Word(Hex64(f.fingerprint.checksum))
            .Text(f.path)
            .End();
    w.Word("runs").Number(cp.runs).Number(cp.failedRuns).End();
    const mcmc::Options& o = cp.options;
    w.Word("options")
        .Number(static_cast<long long>(o.chains))
        .Number(static_cast<long long>(o.samples))
        .Number(static_cast<long long>(o.burnIn))
        .Number(static_cast<long long>(o.thin))
        .Word(std::to_string(o.seed))
        .Number(static_cast<long long>(o.archiveEvery))
        .End();
    w.Word("done")
        .Number(static_cast<long long>(c.iterationsDone))
        .Number(static_cast<long long>(c.kept))
        .Number(c.proposals)
        .Number(c.accepted)
        .Number(c.impossible)
        .Number(c.impossibleInBurnIn)
        .Number(c.outside)
        .Number(c.evaluations)
        .End();
    w.Word("dimensions").Number(static_cast<long long>(d)).End();
    w.Word("tiny").Numbers(c.tinyScale).End();
    w.Word("chains").Number(static_cast<long long>(c.chains.size())).End();
    for (const ChainState& chain : c.chains) {
        w.Word("chain").Number(chain.currentLog).Numbers(chain.current).End();
        w.Word("stream").Text(chain.stream.State()).End();
    }
    w.Word("archive").Number(static_cast<long long>(c.archive.size())).End();
    for (const Point& z : c.archive) w.Word("z").Numbers(z).End();
    // Only the first kept samples of each chain are written, indexed through the result's parallel
    // arrays. The "samples" line carries the chain's 0-based index so the parser can check the
    // order.
    for (size_t k = 0; k < c.chains.size(); ++k) {
        w.Word("samples").Number(static_cast<long long>(k)).End();
        for (size_t s = 0; s < static_cast<size_t>(c.kept); ++s)
            w.Word("s")
                .Number(static_cast<long long>(r.iterations[k][s]))
                .Number(r.logDensities[k][s])
                .Numbers(r.samples[k][s])
                .End();
    }
    w.Word("failures").Number(static_cast<long long>(c.failures)).End();
    // Only the first c.failures entries of r.failures are written. The parser reads back exactly
    // that many.
    for (size_t k = 0; k < c.failures; ++k) {
        const Failure& f = r.failures[k];
        w.Word("f")
            .Number(static_cast<long long>(f.chain))
            .Number(static_cast<long long>(f.iteration))
            .Numbers(f.point)
            .Text(f.reason)
            .End();
    }
    std::string& text = w.Result();
    // The checksum covers every byte before its own line, including the last line end.
    const std::string checksum = "checksum " + Hex64(Checksum(text)) + "\n";
    return text + checksum;
}

SamplingCheckpoint ParseCheckpoint(std::string_view text) {
    // The heading first: another file, or another version, is said as such.
    const std::string heading = std::string(kSamplingCheckpointHeading) + " ";
    if (text.substr(0, heading.size()) != heading) throw std::invalid_argument("not a checkpoint of quillan-mcmc");
    const size_t lineEnd = text.find('\n');
    // Subtracting min(lineEnd, heading.size()) keeps the length from underflowing. When the text
    // has no line end, npos makes substr take the rest. Only the first 20 characters of a foreign
    // version appear in the message.
    const std::string_view version = text.substr(heading.size(), lineEnd - std::min(lineEnd, heading.size()));
    if (version != std::to_string(kSamplingCheckpointVersion))
        throw std::invalid_argument("a checkpoint of another version (" + std::string(version.substr(0, 20)) +
                                    "); this quillan-mcmc reads version " + std::to_string(kSamplingCheckpointVersion));
    // Then the checksum of all before its line.
    const size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
    if (text.empty() || text.back() != '\n' || last == std::string_view::npos ||
        text.substr(last + 1, 9) != "checksum ")
        throw std::invalid_argument("the checkpoint is damaged (it has no checksum at its end: cut short?)");
    // The body keeps its last line end, matching the text the writer checksummed.
    const std::string_view body = text.substr(0, last + 1);
    {
        Reader sum(text.substr(last + 1));
        sum.Expect("checksum");
        if (sum.Hash() != Checksum(body)) throw std::invalid_argument("the checkpoint is damaged (its checksum differs)");
    }

    Reader in(body);
    SamplingCheckpoint cp;
    // The first line is read again word by word, so the heading must consist of these two words
    // for the body to parse.
    in.Expect("quillan-mcmc");
    in.Expect("checkpoint");
    // The version was already compared above, so here it is only consumed.
    in.Integer();
    in.End();
    in.Expect("program");
    cp.program = in.Text();
    in.End();
    in.Expect("arguments");
    cp.arguments.resize(in.Count());
    in.End();
    for (std::string& a : cp.arguments) {
        in.Expect("a");
        a = in.Text();
        in.End();
    }
    in.Expect("files");
    cp.files.resize(in.Count());
    in.End();
    for (CheckpointFile& f : cp.files) {
        in.Expect("file");
        f.fingerprint.size = static_cast<std::uint64_t>(in.Integer());
        f.fingerprint.checksum = in.Hash();
        f.path = in.Text();
        in.End();
    }
    in.Expect("runs");
    cp.runs = in.Integer();
    cp.failedRuns = in.Integer();
    in.End();
    in.Expect("options");
    mcmc::Options& o = cp.options;
    // Upper bounds keep the values within int before the casts. The lower bounds reject zero
    // chains, samples, thin and archiveEvery.
    o.chains = static_cast<int>(in.Integer(1, 1 << 20));
    o.samples = static_cast<int>(in.Integer(1, INT32_MAX));
    o.burnIn = static_cast<int>(in.Integer(0, INT32_MAX));
    o.thin = static_cast<int>(in.Integer(1, INT32_MAX));
    {
        const std::string_view w = in.Word();
        const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), o.seed);
        if (error != std::errc() || end != w.data() + w.size()) in.Damaged("a bad seed");
    }
    o.archiveEvery = static_cast<int>(in.Integer(1, INT32_MAX));
    in.End();

    mcmc::Result& r = cp.result;
    Continuation& c = r.continuation;
    in.Expect("done");
    c.iterationsDone = static_cast<int>(in.Integer(0, INT32_MAX));
    c.kept = static_cast<int>(in.Integer(0, INT32_MAX));
    c.proposals = in.Integer();
    c.accepted = in.Integer();
    c.impossible = in.Integer();
    c.impossibleInBurnIn = in.Integer();
    c.outside = in.Integer();
    c.evaluations = in.Integer();
    in.End();
    in.Expect("dimensions");
    // d sizes every point read below: the tiny scales, chain positions, archive points, samples
    // and failures.
    const size_t d = in.Count();
    if (d == 0) in.Damaged("no dimensions");
    in.End();
    in.Expect("tiny");
    c.tinyScale = in.Numbers(d);
    in.End();
    in.Expect("chains");
    const size_t chains = in.Count();
    // A chain count that disagrees with the options is treated as damage, not accepted.
    if (chains != static_cast<size_t>(o.chains)) in.Damaged("chains other than the options'");
    in.End();
    c.chains.resize(chains);
    for (ChainState& chain : c.chains) {
        in.Expect("chain");
        chain.currentLog = in.Finite();
        chain.current = in.Numbers(d);
        in.End();
        in.Expect("stream");
        // SetState decides whether the stream text is acceptable. A refused state counts as
        // damage.
        if (!chain.stream.SetState(in.Text())) in.Damaged("a bad random stream");
        in.End();
    }
    in.Expect("archive");
    c.archive.resize(in.Count());
    in.End();
    for (Point& z : c.archive) {
        in.Expect("z");
        z = in.Numbers(d);
        in.End();
    }
    r.samples.resize(chains);
    r.logDensities.resize(chains);
    r.iterations.resize(chains);
    for (size_t k = 0; k < chains; ++k) {
        in.Expect("samples");
        if (in.Integer() != static_cast<long long>(k)) in.Damaged("chains out of order");
        in.End();
        // Each chain must hold exactly kept samples, at iterations from 1 to iterationsDone.
        for (int s = 0; s < c.kept; ++s) {
            in.Expect("s");
            r.iterations[k].push_back(static_cast<int>(in.Integer(1, c.iterationsDone)));
            r.logDensities[k].push_back(in.Finite());
            r.samples[k].push_back(in.Numbers(d));
            in.End();
        }
    }
    in.Expect("failures");
    c.failures = in.Count();
    in.End();
    for (size_t k = 0; k < c.failures; ++k) {
        Failure f;
        in.Expect("f");
        // Here the chain index is 0-based and bounded by the chain count.
        f.chain = static_cast<int>(in.Integer(0, static_cast<long long>(chains) - 1));
        f.iteration = static_cast<int>(in.Integer(1, c.iterationsDone));
        f.point.resize(d);
        // Failure points use Number, not Finite, so the values of a failed proposal may be
        // non-finite.
        for (double& x : f.point) x = in.Number();
        f.reason = in.Text();
        in.End();
        r.failures.push_back(std::move(f));
    }
    // Trailing bytes before the checksum line are rejected even when every field parsed.
    if (!in.AtEnd()) in.Damaged("more than a checkpoint holds");
    // The sampler's result holds these counters beside its continuation. Copying them makes the
    // two agree, as they did when the checkpoint was written.
    r.iterationsDone = c.iterationsDone;
    r.proposals = c.proposals;
    r.accepted = c.accepted;
    r.impossible = c.impossible;
    r.impossibleInBurnIn = c.impossibleInBurnIn;
    r.outside = c.outside;
    r.evaluations = c.evaluations;
    return cp;
}

}  // namespace quillan

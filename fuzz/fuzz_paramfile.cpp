// Parameter file reader. Any file either reads or fails with one of the
// reader's messages; a refused heading changes nothing; a file that reads is
// written back and reads again to the same values (to 15 digits), and a
// second write-and-read is exact and byte-for-byte stable.
#include <cstdint>
#include <cstring>
#include <string>

#include "files/paramfile.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/equations.h"
#include "model/stypes.h"

using fuzzing::Check;
using namespace quillan;

namespace {

// Sentinel-filled copies of the arrays the reader fills, so that any value a refused read writes
// stands out; there is a separate set for each pass of the round trip.
struct Copies {
    statearray states;
    paramarray params;
    double residual = -7;
};

// Copies names, units and symbols from the model's arrays. It then sets every slot from 0 to the
// end to Value -1, HoldConstant true and Reset false, including the slots past the model's counts,
// and sets the residual to -7: these are the exact marks CheckUnchanged expects.
void Init(Copies& c) {
    c.states = States;
    c.params = Params;
    for (auto& s : c.states) s.Value = -1, s.HoldConstant = true, s.Reset = false;
    for (auto& p : c.params) p.Value = -1;
    c.residual = -7;
}

bool Read(const quillan::TextInput& path, Copies& c) {
    return ReadParamFile(path, ModelDef.NumParams, c.params, c.residual, c.states, ModelDef.NumStates);
}

void Write(const std::string& path, const Copies& c) {
    WriteParamFile(path, ModelDef.NumParams, c.params, c.residual, c.states, ModelDef.NumStates);
}

// Covers slot 0 and the slots past NumStates and NumParams too, so a write outside the model's
// range also shows.
void CheckNamesKept(const Copies& c) {
    for (int i = 0; i <= MaxStates; ++i)
        Check(c.states[i].Name == States[i].Name && c.states[i].Units == States[i].Units &&
                  c.states[i].Symbol == States[i].Symbol,
              "state names changed");
    for (int i = 0; i <= MaxParams; ++i)
        Check(c.params[i].Name == Params[i].Name && c.params[i].Units == Params[i].Units,
              "parameter names changed");
}

void CheckUnchanged(const Copies& c) {
    for (int i = 0; i <= MaxStates; ++i)
        Check(c.states[i].Value == -1 && c.states[i].HoldConstant && !c.states[i].Reset,
              "a refused file changed a state");
    for (int i = 0; i <= MaxParams; ++i) Check(c.params[i].Value == -1, "a refused file changed a parameter");
    Check(c.residual == -7, "a refused file changed the residual");
}

// Slot 0 is skipped; exact compares values with ==, otherwise they need only agree to 15 digits,
// while flags are always compared exactly.
void CheckSameValues(const Copies& a, const Copies& b, bool exact) {
    const auto same = [exact](double x, double y) { return exact ? x == y : fuzzing::Within15Digits(x, y); };
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        Check(same(a.states[i].Value, b.states[i].Value), "state value changed by the round trip");
        Check(a.states[i].HoldConstant == b.states[i].HoldConstant && a.states[i].Reset == b.states[i].Reset,
              "state flag changed by the round trip");
    }
    for (int i = 1; i <= ModelDef.NumParams; ++i)
        Check(same(a.params[i].Value, b.params[i].Value), "parameter value changed by the round trip");
    Check(same(a.residual, b.residual), "residual changed by the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DefineModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const std::string copy1 = fuzzing::ScratchFile("copy1.par");
    static const std::string copy2 = fuzzing::ScratchFile("copy2.par");
    // The input is read from memory, as it came.
    const quillan::TextInput input =
        quillan::TextInput::Text(std::string_view(reinterpret_cast<const char*>(data), size), "input");

    // Static, so they live between inputs; Init resets each one before it is read into.
    static Copies first, second, third;
    Init(first);
    try {
        Check(Read(input, first), "ReadParamFile returned false");
    } catch (const EInvalidParFile& e) {
        // A refused heading must leave every value, every flag and the residual at its sentinel.
        Check(std::string(e.what()) ==
                  "The parameter file selected is not compatible with this model. No parameters read.",
              std::string("EInvalidParFile message: ") + e.what());
        CheckUnchanged(first);
        CheckNamesKept(first);
        return 0;
    } catch (const EConvertError& e) {
        const std::string m = e.what();
        // Whether the input holds a NUL byte is passed on to the message check, and the message is
        // capped at 26 + 39 = 65 characters.
        Check(fuzzing::ConversionMessage(m, std::memchr(data, 0, size) != nullptr) && m.size() <= 26 + 39,
              "conversion message: " + m);
        // Values before the failing field may already be stored, so only names are checked here,
        // not CheckUnchanged.
        CheckNamesKept(first);
        return 0;
    } catch (const EInOutError& e) {
        Check(std::string(e.what()) == "Invalid numeric input", std::string("in/out message: ") + e.what());
        CheckNamesKept(first);
        return 0;
    }
    CheckNamesKept(first);
    for (int i = 1; i <= ModelDef.NumStates; ++i) Check(std::isfinite(first.states[i].Value), "non-finite state");
    for (int i = 1; i <= ModelDef.NumParams; ++i) Check(std::isfinite(first.params[i].Value), "non-finite parameter");
    // The residual read must be finite and nonzero.
    Check(std::isfinite(first.residual) && first.residual != 0, "residual is 0 or not finite");

    // Write, read, write, read: the first pass may round, so first and second need only agree to
    // 15 digits, but the second pass must be exact and its file byte-for-byte identical to the
    // first.
    try {
        Write(copy1, first);
        Init(second);
        Read(copy1, second);
        Write(copy2, second);
        Init(third);
        Read(copy2, third);
    } catch (const Exception& e) {
        // Any exception while writing or rereading a file that has already read is a failure.
        fuzzing::Fail(std::string("a written file does not read back: ") + e.what());
    }
    CheckSameValues(first, second, false);
    CheckSameValues(second, third, true);
    Check(fuzzing::ReadBytes(copy1) == fuzzing::ReadBytes(copy2), "rewriting changes the file");
    return 0;
}

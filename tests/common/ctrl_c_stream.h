// A stream buffer for a tool's progress line that "presses Ctrl+C" (sets the
// flag the tool polls) once the text written to it ends in `trigger`: an
// interruption at a chosen point of a sampling or fit.
#pragma once

#include <csignal>
#include <streambuf>
#include <string>

namespace quillan::testing {

class CtrlCWhenSeen : public std::streambuf {
public:
    CtrlCWhenSeen(std::string trigger, volatile std::sig_atomic_t& flag) : trigger_(std::move(trigger)), flag_(flag) {}
    std::string text;

protected:
    int overflow(int c) override {
        if (c != EOF) {
            text.push_back(static_cast<char>(c));
            if (text.size() >= trigger_.size() &&
                text.compare(text.size() - trigger_.size(), trigger_.size(), trigger_) == 0)
                flag_ = 1;
        }
        return c;
    }

private:
    std::string trigger_;
    volatile std::sig_atomic_t& flag_;
};

}  // namespace quillan::testing

// The program's general error handler: a failure in a command ends that
// command and its message is shown in a modal error box with an OK button;
// the program goes on.
#pragma once

#include <exception>
#include <utility>

namespace quillan {

// Shows the failure's message through the current prompt.
void ShowFailure(const std::exception& e);
// For failures that carry no message.
void ShowUnknownFailure();

// Runs `command`, handing any failure to the general error handler. Returns
// true when the command finished without a failure.
template <class F>
bool RunCommand(F&& command) {
    try {
        std::forward<F>(command)();
        return true;
    } catch (const std::exception& e) {
        ShowFailure(e);
    } catch (...) {
        ShowUnknownFailure();
    }
    return false;
}

// Wraps a slot so that its failures reach the general error handler:
//   connect(button, &QPushButton::clicked, this, Guarded([this] { BtnRunClick(); }));
template <class F>
auto Guarded(F command) {
    return [command = std::move(command)](auto&&...) { RunCommand(command); };
}

}  // namespace quillan

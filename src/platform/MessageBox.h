// The hook through which engine code asks the user-interface layer to show a
// message box. Without a user interface the text goes to standard error.
#pragma once

#include <functional>
#include <string>

namespace brimla::platform {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel, mbOKNo };
enum class TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

struct TMessageRequest {
  TMsgDlgType Type = TMsgDlgType::mtInformation;
  std::string Caption; // empty: the program's title
  std::string Text;
  TMsgButtons Buttons = TMsgButtons::mbOK;
  // The button Enter presses; mrNone: the box's own choice.
  TModalResult DefaultButton = TModalResult::mrNone;
};

using TMessageHook = std::function<TModalResult(const TMessageRequest&)>;

// Installs the hook (nullptr restores the standard-error fallback). Returns the previous one.
TMessageHook SetMessageHook(TMessageHook Hook);
// Shows the box through the hook; the fallback answers mrOk (or mrYes) after printing.
TModalResult ShowMessageBox(TMsgDlgType Type, const std::string& Text,
                            TMsgButtons Buttons = TMsgButtons::mbOK,
                            const std::string& Caption = {},
                            TModalResult DefaultButton = TModalResult::mrNone);

// The application's exception handler: shows Text as an error on the main
// thread; safe to call from any thread, never waits for the user.
void HandleApplicationException(const std::string& Text);

} // namespace brimla::platform

// How the encoder layer tells what the user is to see. A failure that ends a
// call is thrown: std::runtime_error or the component's E... type derived
// from it, whose what() is the message. A message after which the call goes
// on, or one that comes up on a worker thread, goes to an event of this type
// that the owner sets; unset, the message is dropped. Nothing in this layer
// shows a message box: the window does.
#pragma once

#include <functional>
#include <string>

namespace brimla::encoders {

using TErrorEvent = std::function<void(const std::string& Text)>;

} // namespace brimla::encoders

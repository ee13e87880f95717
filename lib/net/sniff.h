#pragma once

// Content sniffing of a byte body by the WHATWG MIME Sniffing Standard, as
// Go's http.DetectContentType does it: at most the first 512 bytes are
// looked at; "application/octet-stream" when nothing matches.

#include <string>
#include <string_view>

namespace lib::net {

std::string DetectContentType(std::string_view data);

}  // namespace lib::net

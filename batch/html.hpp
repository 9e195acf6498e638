// The one HTML escaper that every page the batch writes shares (failure
// report, archive overview, package statistics).
#pragma once

#include <string>
#include <string_view>

namespace olvara::batch {

// HTML escaping of text: & < > " ' -> &amp; &lt; &gt; &quot; &#x27;
// Safe in element content and in quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace olvara::batch

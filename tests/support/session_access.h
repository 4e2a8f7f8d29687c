#pragma once

// Puts a search session into any program mode without running a search, for tests of what the
// other parts of the program do in each mode (command rules, drawing, editing). Searching and
// interrupting are otherwise only reached inside StartSearch.

#include "core/search/search_session.h"

#include <cstdint>

namespace kv::test {

struct SessionAccess
{
    static void SetMode(SearchSession& session, std::int32_t mode) { session.mode_ = mode; }
};

} // namespace kv::test

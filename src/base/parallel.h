// Work shared out among a few threads: a long list of cards, a long JSON array, a large folder.
#pragma once

#include <cstddef>
#include <functional>

namespace plivek {

// How many parts `items` things make when each part should hold at least `per_part` of them: at
// most `most`, never more than the machine has cores, and 1 when the work is too small to share.
std::size_t parts_for(std::size_t items, std::size_t per_part, std::size_t most);

// Runs work(part) for every part in [0, parts): part 0 on the calling thread, the others on threads
// of their own (on the calling thread when no thread can be started). Returns when every part is
// done; a part's failure reaches the caller.
void run_in_parts(std::size_t parts, const std::function<void(std::size_t part)>& work);

}  // namespace plivek

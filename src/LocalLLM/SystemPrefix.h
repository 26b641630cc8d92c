#pragma once

#include "LocalLLM/KVCache.h"
#include "LocalLLM/Tokenizer.h"

namespace kolu {

// A processed prompt beginning: its tokens and the cache after exactly those
// tokens. Never changed once made (held as shared_ptr<const>); whoever
// continues from it works on a copy of the cache. Serves both the system
// prefix of an answer format and the conversation snapshot.
struct SystemPrefix {
    TokenIds tokens;
    KVCache cache;
};

// The candidate states of one request, in the order they are tried.
struct StatesBox {
    std::vector<std::shared_ptr<const SystemPrefix>> states;
};

} // namespace kolu

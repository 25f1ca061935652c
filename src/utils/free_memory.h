#pragma once
// Hands memory the allocator holds free back to the system.

namespace larkspan {

// glibc keeps what a thread freed in that thread's arena, resident, for the
// same thread to reuse: a long presentation's per-segment records, freed as
// segments end on the workers, would otherwise stay counted against the
// process until it exits. Elsewhere it does nothing. Cheap enough for a
// periodic tick.
void release_free_memory();

} // namespace larkspan

#pragma once
// The main heap of a run about to fill tens of megabytes of it, a few bytes
// at a time over a long pass (a history walk's table of commits, the trees
// the object reader inflates and rebuilds from deltas). Each fresh 4 KiB page
// costs a fault on first touch and a TLB entry afterwards; on a virtual
// machine the faults alone were a fifth of such a pass. Huge pages, where the
// kernel hands them out on request, take 512 times fewer of both.

namespace sys {

// Asks, as the program starts, that the main thread's heap go on in a huge
// page: each command fills its first megabyte or so of heap a few bytes at a
// time, and on a virtual machine a fresh 4 KiB page costs 5-10 us at its first
// touch (the fault and the hypervisor's mapping), a few hundred of them a run
// against 0.1-0.2 ms for one huge page. The heap up to its next 2 MiB
// boundary is taken by one block never touched (address space, not memory),
// the few megabytes above it are asked for at once, and blocks of up to 8 MiB
// are served from the heap rather than by mappings of their own (each of
// which would be touched a 4 KiB page at a time). False when that could not
// be done (another allocator than the C library's, a heap that did not grow
// where expected); the heap then works as before.
bool start_heap_in_huge_pages();

// Asks that the main thread's heap, from here to the next few hundred
// megabytes, be backed by transparent huge pages: large tables then come from
// that heap too, and it is not handed back to the kernel as it shrinks (a part
// grown again would be a mapping of its own, without the request). For a
// process that ends soon after its work; later calls do nothing. False when
// the request could not be made (another allocator than the C library's, or
// a heap that did not grow where expected).
bool back_heap_with_huge_pages();

// The same for the heaps the C library keeps for other threads (one per
// thread allocating beside others): each worker started from here on asks
// for huge pages under its own heap as it starts, and the heap is made whole
// at its first growth. For a run whose workers fill tens of megabytes
// between them; it costs resident memory in steps of 2 MiB.
void back_worker_heaps_with_huge_pages();
// Called by every worker thread as it starts (the pool and the background
// jobs of sys/parallel do): asks for huge pages under this thread's heap
// once the run has chosen them, and does nothing otherwise.
void prepare_worker_heap();

}  // namespace sys

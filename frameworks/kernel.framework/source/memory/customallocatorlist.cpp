#include "memory/customallocatorlist.h"

#include <cstdio>
#include <utility>

#include "memory/customallocator_impl.h"
#include "memory/memoryhooks.h"

namespace tarvo
{

constinit CustomAllocatorList customAllocatorList;

namespace
{

// Other threads' requests one holder runs in a batch, as for the large-block cache.
constexpr Int LIST_BUDGET = 32;

CustomAllocator* AllocatorOf(void* request)
{
	return reinterpret_cast<CustomAllocator*>(static_cast<QueuedRequest*>(request)->values[0]);
}

void Link(void* request)
{
	CustomAllocator* allocator = AllocatorOf(request);
	auto* node = static_cast<CustomAllocatorNode*>(systemHeap.Malloc(sizeof(CustomAllocatorNode)));
	// Without a node the allocator still serves; only the statistics miss it.
	if (!node)
		return;
	CustomAllocatorNode& head = customAllocatorList.head;
	*node = {&head, head.previous, allocator};
	head.previous->next = node;
	head.previous = node;
	allocator->listNode = node;
}

void Unlink(void* request)
{
	CustomAllocatorNode* node = std::exchange(AllocatorOf(request)->listNode, nullptr);
	if (!node)
		return;
	node->previous->next = node->next;
	node->next->previous = node->previous;
	systemHeap.Free(node);
}

struct Totals
{
	Int32 kind;
	MemoryStatistics sum;
};

void AddUp(void* request)
{
	auto* totals = reinterpret_cast<Totals*>(static_cast<QueuedRequest*>(request)->values[0]);
	if (totals->kind != 0)
		puts("===========Custom Allocators======");
	const CustomAllocatorNode* head = &customAllocatorList.head;
	for (const CustomAllocatorNode* node = head->next; node != head; node = node->next)
		AddStatistics(totals->sum, node->allocator->GetStatistics(totals->kind));
}

// Allocators still alive at exit lose their nodes and keep serving.
void Empty(void*)
{
	CustomAllocatorNode* head = &customAllocatorList.head;
	for (CustomAllocatorNode* node = head->next; node != head;)
	{
		CustomAllocatorNode* next = node->next;
		node->allocator->listNode = nullptr;
		systemHeap.Free(node);
		node = next;
	}
	*head = {head, head, nullptr};
}

// Live custom allocators may lie in the global slot allocator's containers,
// which also destroys the registered ones at exit: made first, it goes after
// the list's clean-up.
[[maybe_unused]] SlotAllocator& globalSlotAllocatorBeforeTheList = GetGlobalSlotAllocator();

struct EmptyAtExit
{
	~EmptyAtExit() { SubmitQueuedRequest(customAllocatorList.lock, nullptr, &Empty, {}, LIST_BUDGET); }
} emptyAtExit;

} // namespace

void AppendCustomAllocator(CustomAllocator* allocator)
{
	SubmitQueuedRequest(customAllocatorList.lock, memoryServiceHooks.TakeRequestSlot(), &Link, {reinterpret_cast<UInt>(allocator)}, LIST_BUDGET);
}

void RemoveCustomAllocator(CustomAllocator* allocator)
{
	SubmitQueuedRequest(customAllocatorList.lock, nullptr, &Unlink, {reinterpret_cast<UInt>(allocator)}, LIST_BUDGET);
}

MemoryStatistics CustomAllocatorTotals(Int32 kind)
{
	Totals totals{kind, {0, 0}};
	SubmitQueuedRequest(customAllocatorList.lock, nullptr, &AddUp, {reinterpret_cast<UInt>(&totals)}, LIST_BUDGET);
	return totals.sum;
}

} // namespace tarvo

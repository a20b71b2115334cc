#include "tarvo/weakrefservices.h"

namespace tarvo
{

constinit WeakRefServicesTable weakRefServicesTable{};

namespace WeakRefServices
{

Bool Set(WeakRefSlot* slot, const void* target)
{
	return weakRefServicesTable.Set(slot, target);
}

void Reset(WeakRefSlot* slot)
{
	weakRefServicesTable.Reset(slot);
}

void Move(WeakRefSlot* destination, WeakRefSlot* source)
{
	*destination = nullptr;
	weakRefServicesTable.Move(destination, source);
}

Bool Copy(WeakRefSlot* destination, const WeakRefSlot* source)
{
	*destination = nullptr;
	return weakRefServicesTable.Copy(destination, source);
}

} // namespace WeakRefServices

void AssignWeakTarget(WeakRefSlot* slot, const void* target)
{
	if (*slot)
		WeakRefServices::Reset(slot);
	*slot = nullptr;
	if (target)
		WeakRefServices::Set(slot, target);
}

} // namespace tarvo

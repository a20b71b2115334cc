// The weak-reference services: per block one entry, found through the block's
// allocator word, with the holders' slots and the destruction callbacks. They
// are registered as the implementation "WeakRefServicesImpl" of
// "tarvo.WeakRefServices#1".
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

namespace WeakRefServicesImpl
{

Bool HasWeakReferences(const void* block);
Bool Set(WeakRefSlot* slot, const void* target);
void Reset(WeakRefSlot* slot);
void Move(WeakRefSlot* destination, WeakRefSlot* source);
Bool Copy(WeakRefSlot* destination, const WeakRefSlot* source);
Bool ClearWeakReferences(const void* target);
Bool MoveWeakReferences(const void* oldTarget, const void* newTarget);
Bool AddDestructionCallback(const void* target, DestructionCallback callback, void* data);

} // namespace WeakRefServicesImpl

} // namespace tarvo

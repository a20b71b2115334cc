// Fills the core's client table of weak-reference services with the kernel's
// implementation, as the binding does; for programs without a started kernel.
#pragma once

#include "implementation/objectmodel/weakrefservices_impl.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::test
{

inline void InstallWeakRefServices()
{
	weakRefServicesTable.HasWeakReferences = &WeakRefServicesImpl::HasWeakReferences;
	weakRefServicesTable.Set = &WeakRefServicesImpl::Set;
	weakRefServicesTable.Reset = &WeakRefServicesImpl::Reset;
	weakRefServicesTable.Move = &WeakRefServicesImpl::Move;
	weakRefServicesTable.Copy = &WeakRefServicesImpl::Copy;
	weakRefServicesTable.ClearWeakReferences = &WeakRefServicesImpl::ClearWeakReferences;
	weakRefServicesTable.MoveWeakReferences = &WeakRefServicesImpl::MoveWeakReferences;
	weakRefServicesTable.AddDestructionCallback = &WeakRefServicesImpl::AddDestructionCallback;
}

} // namespace tarvo::test

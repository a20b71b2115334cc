// The instance operations of "tarvo.ClassInterface#1": creating, copying,
// destroying and freeing objects, the singleton's hand-over, and the text of
// a class.
#include <string>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classbuild.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/implementedinterfaces.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/baseref.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formatstatement.h"
#include "tarvo/system.h"
#include "tarvo/textresult.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation SINGLETON_CALLBACK_LOCATION{"object_impl", 728, nullptr};
constexpr SourceLocation SINGLETON_POINTER_LOCATION{"object_impl", 745, nullptr};
constexpr Int FREE_INSTANCE_LINE = 815;
constexpr Int SINGLETON_RELEASE_LINE = 835;
constexpr Int DESTRUCT_INSTANCE_LINE = 852;
constexpr SourceLocation NULL_COPY_LOCATION{"object_impl", 876, nullptr};
constexpr SourceLocation OTHER_CLASS_LOCATION{"object_impl", 881, nullptr};
constexpr char SHUT_DOWN_STOP[] = "Object model already shut down, check for dangling (static) BaseRef or reference to object of type @";

[[gnu::noinline]] Bool ReportShutDown(const ClassImpl* cls, Int line)
{
	if (IsFreeingEntities())
		return false;
	StopAt(line, "object_impl", SHUT_DOWN_STOP, {IdText(cls->_id)});
	return true;
}

// Reports the stop when the object model is shutting down, except for what
// the entities' own stops release while the tear-down frees them.
Bool ReportsShutDown(const ClassImpl* cls, Int line)
{
	if (GetObjectModelState() != OBJECTMODELSTATE::SHUTTING_DOWN) [[likely]]
		return false;
	return ReportShutDown(cls, line);
}

Int CountOf(const void* block)
{
	return Int(CountedBlockHeader::Of(block)->Count().load() & ~CountedBlockHeader::FLAG_BITS);
}

// The destruction callback of a referenced singleton: the instance stays
// with its class, which drops the reference it had for it. A Create that
// revived the instance meanwhile keeps both, and the callback is registered
// anew (running it took it out).
Bool ReleaseSingleton(void* data, const void* target)
{
	auto* cls = static_cast<ClassImpl*>(data);
	if (ReportsShutDown(cls, SINGLETON_RELEASE_LINE))
		return false;
	cls->_singletonLock.Lock();
	const Bool revived = CountOf(target) > 0 && weakRefServicesTable.AddDestructionCallback(target, &ReleaseSingleton, cls);
	if (!revived)
		cls->_singletonHeld = false;
	cls->_singletonReleases.fetch_add(1, std::memory_order_release);
	cls->_singletonLock.Unlock();
	if (!revived)
		ReleaseClassRef(cls);
	return true;
}

// The first holder of an unreferenced singleton registers its destruction
// callback and gives the class its reference. The last release before it
// may still be on its way to the callback: it is waited for, so that every
// last release finds a callback (two of them never compete for one).
ErrorMarker HoldSingleton(ClassImpl* cls, void* singleton)
{
	const Int revival = cls->_singletonRevivals.fetch_add(1, std::memory_order_acq_rel);
	CpuYield yield;
	while (cls->_singletonReleases.load(std::memory_order_acquire) < revival)
		yield.Step();
	cls->_singletonLock.Lock();
	Bool registered = true;
	if (!cls->_singletonHeld)
	{
		registered = weakRefServicesTable.AddDestructionCallback(singleton, &ReleaseSingleton, cls);
		cls->_singletonHeld = registered;
		if (registered)
			AddReference(cls);
		else
			cls->_singletonRevivals.fetch_sub(1, std::memory_order_acq_rel);
	}
	cls->_singletonLock.Unlock();
	return registered ? nullptr : kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &SINGLETON_CALLBACK_LOCATION, nullptr);
}

// Create on a class that is not finalised yet, has a singleton or a plan
// that is not plain.
[[gnu::noinline]] Result<void*>& CreateUncommon(Result<void*>& out, ClassImpl* cls)
{
	if (ErrorMarker error = ClassImpl::Finalize(cls))
	{
		out = {error, nullptr};
		return out;
	}
	if (void* singleton = cls->_singleton)
	{
		if ((AddReference(singleton) & ~CountedBlockHeader::FLAG_BITS) == 0)
			if (ErrorMarker error = HoldSingleton(cls, singleton))
			{
				CountedBlockHeader::Of(singleton)->Count().fetch_sub(CountedBlockHeader::COUNT_STEP);
				out = {error, nullptr};
				return out;
			}
		out = {nullptr, singleton};
		return out;
	}
	const CreatedObject created = CreateInstance(cls, true);
	return SetCreated(out, created._error, created._object);
}

// A release during shut-down, of a singleton or of an instance with free or
// destruct callbacks.
[[gnu::noinline]] void DestructUncommonInstance(void* object)
{
	ClassImpl* cls = ClassImpl::Of(object);
	if (ReportsShutDown(cls, DESTRUCT_INSTANCE_LINE))
		return;
	if (cls->_kind == CLASSKIND::SINGLETON)
	{
		cls->_singleton = nullptr;
		ReleaseClassRef(cls);
		return;
	}
	if (HasUnwindWork(cls->_plan))
		DestroyInstance(object);
	ReleaseInstanceReference(cls);
}

} // namespace

Result<void*>& ClassImpl::Create(Result<void*>& out, ClassImpl* cls)
{
	// Most creations find the class finalised and its plan plain.
	if (const PlainCreator create = cls->_plainCreator.load(std::memory_order_acquire)) [[likely]]
		return create(out, cls);
	return CreateUncommon(out, cls);
}

Result<void*> NewObjectOf(ClassImpl* cls)
{
	if (!cls)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	Result<void*> created{nullptr, nullptr};
	ClassImpl::Create(created, cls);
	if (!created._error && !created._value)
		created._error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	return created;
}

CreatedObject ClassImpl::CreatePointer(ClassImpl* cls)
{
	if (ErrorMarker error = Finalize(cls))
		return {error, nullptr};
	if (cls->_singleton)
		return {MakeKernelError(KERNELERROR::UNSUPPORTED_OPERATION, &SINGLETON_POINTER_LOCATION, "CreatePointer can't be used for a singleton class.", {}),
			nullptr};
	return CreateInstance(cls, false);
}

void ClassImpl::DestructInstance(void* object)
{
	ClassImpl* cls = OfInstance(object);
	if (GetObjectModelState() != OBJECTMODELSTATE::SHUTTING_DOWN && cls->_plan._plainRelease) [[likely]]
		ReleaseInstanceReference(cls);
	else
		DestructUncommonInstance(object);
}

void ClassImpl::FreeInstance(void* object)
{
	ClassImpl* cls = Of(object);
	if (ReportsShutDown(cls, FREE_INSTANCE_LINE))
		return;
	if (cls->_kind == CLASSKIND::SINGLETON)
	{
		ReleaseClassRef(cls);
		return;
	}
	if (HasUnwindWork(cls->_plan))
		DestroyInstance(object);
	systemMethodTable.Free(object);
	ReleaseInstanceReference(cls);
}

ErrorMarker ClassImpl::CopyInstance(const void* source, void* destination)
{
	if (!source || !destination)
		return kernelErrors._create(KERNELERROR::NULLPTR, &NULL_COPY_LOCATION, nullptr);
	const ClassImpl* cls = Of(source);
	if (Of(destination) != cls)
		return kernelErrors._create(KERNELERROR::ILLEGAL_ARGUMENT, &OTHER_CLASS_LOCATION, nullptr);
	for (const ComponentInfo* component : cls->_components)
	{
		const auto copy = reinterpret_cast<ComponentCopyCallback>(component->_descriptor->_callbacks[COMPONENTCALLBACK::COPY]);
		if (component->_sharesData || !copy)
			continue;
		if (ErrorMarker error = copy(destination, source, component->_offset))
			return error;
	}
	return nullptr;
}

String*& ClassImpl::ToString(String*& out, const ClassImpl* cls, const FormatStatement* format)
{
	static constexpr const char* KIND_TEXTS[] = {"class ", "singleton class ", "abstract class "};
	std::string text = cls->_kind >= 0 && cls->_kind <= CLASSKIND::ABSTRACT ? KIND_TEXTS[cls->_kind] : KIND_TEXTS[0];
	text += IdText(cls->_id);
	CString* shortValue = nullptr;
	FormatStatement::Get(shortValue, format, "short");
	if (shortValue)
	{
		ReleaseCStringRef(shortValue);
		return SetStringFromText(out, text.c_str());
	}
	text += " implements ";
	Bool written = false;
	for (const ObjectInterfaceDeclaration* declaration : cls->_interfaces)
	{
		if (declaration->_id == objectImplDescriptor._interfaces[0]->_id)
			continue;
		if (written)
			text += ", ";
		text += IdText(declaration->_id);
		written = true;
	}
	if (!written)
		text += IdText(objectImplDescriptor._interfaces[0]->_id);
	return SetStringFromText(out, text.c_str());
}

} // namespace tarvo

// Delegate types: a result type and argument types with the invoke function
// that calls a delegate of the type through argument pointers, and the
// adapter that delegate values made here carry. Such a value keeps the
// wrapped callable in a box of its own, which its manager clones and frees.
#include <cstring>
#include <new>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/memberlist.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Builds and caches delegate types, calls delegates through them and makes delegate values that
// box a callable. GetDelegateType hashes the result and argument types and looks in the DELEGATE
// cache; on a miss BuildNode makes a node whose member list is the signature, with the result in
// slot 0 and the arguments from slot 1. InvokeDelegate and CreateDelegateValue both go from a type
// back to its node through NodeOf, the first to use the invoke function and the second to use the
// adapter. ManageBox then owns the box of each value made here.
constexpr UInt DELEGATE_FLAGS = VALUEKIND::DELEGATE | VALUEKIND::OWNS_MEMBERS;

using InvokeFunction = ErrorMarker (*)(const DelegateBase* delegate, void* result, const ValueBlock& arguments);

// Neither pointer takes part in the cache lookup: SignatureEquals compares types alone, so a node
// found in the cache keeps the functions it was built with.
struct DelegateNode : TypeCacheNode
{
	const void* _invoke;
	const void* _adapter;
};

// The value a delegate made by CreateDelegateValue points at.
struct DelegateBox
{
	// Kept as the caller passed it, qualifiers included, and carried over to each copy of the box.
	const DataType* _type;
	DelegateBase _callable;
};

// Eight bytes of type pointer and a 64-byte DelegateBase; ManageBox reports this size as its
// result.
static_assert(sizeof(DelegateBox) == 72);

ErrorMarker Illegal(const char* message)
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message);
}

const DataType* const* ArgumentsOf(const ValueBlock& arguments)
{
	return static_cast<const DataType* const*>(arguments._first);
}

// The delegate record behind the type, qualifiers stepped over; null for other kinds.
const DelegateNode* NodeOf(const DataType* type)
{
	type = type ? type->Strip() : nullptr;
	// The cast below holds only for records that sit inside a DelegateNode. A delegate record
	// without a signature is turned away here as well.
	if (!type || !type->Has(VALUEKIND::DELEGATE) || !type->_members)
		return nullptr;
	return static_cast<const DelegateNode*>(TypeCacheNode::Of(type));
}

const MemberList& SignatureOf(const DelegateNode* node)
{
	return *static_cast<const MemberList*>(node->_record._members);
}

Bool SignatureEquals(const TypeCacheNode* cached, const DataType* result, const ValueBlock& arguments)
{
	const MemberList& signature = *static_cast<const MemberList*>(cached->_record._members);
	// The signature counts the result too, so two arguments need a count of 3. Types are compared
	// by pointer, not by name or structure.
	if (signature._count != arguments._count + 1 || signature.GetMembers()[0]._type != result)
		return false;
	// Signature slot i belongs to argument i - 1; slot 0 was compared above.
	for (Int i = arguments._count; i > 0; --i)
		if (signature.GetMembers()[i]._type != ArgumentsOf(arguments)[i - 1])
			return false;
	return true;
}

// R's name, "(", the argument types' names joined by ",", ")"; -1 when it
// would not fit in an Id.
Int WriteName(char (&name)[Id::MAX_LENGTH + 1], const DataType* result, const ValueBlock& arguments)
{
	// For the result "int" and the arguments "float" and "bool" this gives "int(float,bool)";
	// without arguments it gives "int()".
	Int length = 0;
	auto put = [&](const Id& id) {
		const Int n = id.GetLength();
		// Checked before the copy. The buffer has one character more than MAX_LENGTH, so the
		// terminator still fits after a name of full length.
		if (length + n > Id::MAX_LENGTH)
			return false;
		memcpy(name + length, id.GetCString() ? id.GetCString() : "", size_t(n));
		length += n;
		return true;
	};
	auto putChar = [&](char c) {
		if (length + 1 > Id::MAX_LENGTH)
			return false;
		name[length++] = c;
		return true;
	};
	// The && chain stops at the first part that does not fit, so nothing is appended after a gap.
	Bool fits = put(result->GetId()) && putChar('(');
	for (Int i = 0; i < arguments._count && fits; ++i)
		fits = (i == 0 || putChar(',')) && put(ArgumentsOf(arguments)[i]->GetId());
	fits = fits && putChar(')');
	name[fits ? length : 0] = 0;
	return fits ? length : -1;
}

// Ends a node in any state after its record was constructed. GetOrCreate gets it as the way to
// discard a node, and BuildNode uses it for a half-built one. What the record holds goes before
// its destructor runs, and the memory last.
void DiscardNode(TypeCacheNode* node)
{
	node->_record.ReleaseOwnedData();
	node->_record._id.Reset();
	node->_record.~DataType();
	systemMethodTable.Free(node);
}

BuiltNode BuildNode(const DataType* result, const ValueBlock& arguments, const void* invoke, const void* adapter)
{
	char name[Id::MAX_LENGTH + 1];
	// The name is tried before anything is allocated, so this failure has nothing to free.
	if (WriteName(name, result, arguments) < 0)
		return {Illegal("The name of a delegate type is longer than 4095 characters."), nullptr};
	auto* node = static_cast<DelegateNode*>(systemMethodTable.AllocClear(Int(sizeof(DelegateNode)), TARVO_SOURCE_LOCATION));
	if (!node)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	DataType& record = *new (&node->_record) DataType();
	MemberList* signature = AllocMemberList(arguments._count + 1);
	if (signature)
	{
		// The slots are constructed in place because AllocMemberList only gives zeroed memory.
		// Signature members have types but no names.
		new (&signature->GetMembers()[0]) Member{result, Id()};
		for (Int i = 0; i < arguments._count; ++i)
			new (&signature->GetMembers()[i + 1]) Member{ArgumentsOf(arguments)[i], Id()};
	}
	// FinalizeMemberList needs the slots filled, so it runs after the loop and only when the list
	// exists.
	if (!signature || !FinalizeMemberList(signature) || !record._id.Init(name, true))
	{
		// The record does not point at the list yet, so DiscardNode would not free it.
		if (signature)
			MemberList::Free(signature);
		DiscardNode(node);
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	}
	// Size, alignment and operations come from the built-in base, so values of each delegate type
	// have the same layout and differ only in signature and functions.
	const DataType* base = GetBuiltinDataType(BUILTIN_DELEGATE_BASE_INDEX);
	record._size = base->_size;
	record._alignment = base->_alignment;
	record._operations = base->_operations;
	// OWNS_MEMBERS makes the signature the record's own. A constant or opaque form of the type
	// drops the flag and shares the list.
	record._flags = (base->_flags & ~VALUEKIND::OWNS_MEMBERS) | DELEGATE_FLAGS;
	record._underlying = base;
	record._members = signature;
	node->_invoke = invoke;
	node->_adapter = adapter;
	return {nullptr, node};
}

// The manager of a boxed callable: the box goes with the value, a copy gets
// a box of its own.
UInt ManageBox(DelegateBase* self, DelegateBase* other, Int operation)
{
	// Storage word 0 holds the box pointer. A return of 0 means that a copy failed; the other
	// paths return the box size.
	switch (operation)
	{
	case DelegateBase::OPERATION::DESTROY:
	{
		auto* box = reinterpret_cast<DelegateBox*>(self->_storage[0]);
		box->~DelegateBox();
		systemMethodTable.Free(box);
		return sizeof(DelegateBox);
	}
	case DelegateBase::OPERATION::COPY:
	{
		const auto* source = reinterpret_cast<DelegateBox*>(other->_storage[0]);
		auto* box = static_cast<DelegateBox*>(systemMethodTable.Alloc(Int(sizeof(DelegateBox)), TARVO_SOURCE_LOCATION));
		if (!box)
			return 0;
		box->_type = source->_type;
		DelegateBase& copy = *new (&box->_callable) DelegateBase();
		// The raw words are copied first, then the callable's own manager may replace what cannot
		// be shared. Without a manager the plain words are the whole copy.
		for (Int i = 0; i < DelegateBase::STORAGE_WORDS; ++i)
			copy._storage[i] = source->_callable._storage[i];
		copy._payload[0] = source->_callable._payload[0];
		copy._payload[1] = source->_callable._payload[1];
		if (source->_callable._manager &&
			!source->_callable._manager(&copy, const_cast<DelegateBase*>(&source->_callable), DelegateBase::OPERATION::COPY))
		{
			// Nothing was copied: the words are not a callable to end.
			copy._payload[0] = copy._payload[1] = nullptr;
			systemMethodTable.Free(box);
			return 0;
		}
		// Set only after the copy has succeeded, so a failed copy never carries a manager that
		// would end it.
		copy._manager = source->_callable._manager;
		self->_storage[0] = reinterpret_cast<UInt>(box);
		return sizeof(DelegateBox);
	}
	default:
		// A move takes the box pointer over with the storage words.
		return sizeof(DelegateBox);
	}
}

} // namespace

DataTypeResult GetDelegateType(const DataType* result, const ValueBlock& arguments, const void* invoke, const void* adapter)
{
	if (!invoke)
		return {Illegal("Illegal argument: Condition function not fulfilled. "), nullptr};
	if (!result)
		return {Illegal("Illegal argument: Condition p.first not fulfilled. "), nullptr};
	// Without arguments this stays 0 and the key depends on the result type alone.
	UInt argumentHash = 0;
	for (Int i = 0; i < arguments._count; ++i)
	{
		if (!ArgumentsOf(arguments)[i])
			return {Illegal("Illegal argument: Condition p.second[i] not fulfilled. "), nullptr};
		argumentHash = JoinTypeKey(argumentHash, MixTypeKey(ArgumentsOf(arguments)[i]));
	}
	// Different signatures may share a key, so the key only narrows the search and SignatureEquals
	// decides.
	return GetTypeCache(TYPECACHE::DELEGATE).GetOrCreate(
		JoinTypeKey(MixTypeKey(result), argumentHash),
		[&](const TypeCacheNode* cached) { return SignatureEquals(cached, result, arguments); },
		[&] { return BuildNode(result, arguments, invoke, adapter); }, &DiscardNode);
}

const DataType* GetDelegateTypeOrNull(const DataType* result, const ValueBlock& arguments, const void* invoke, const void* adapter)
{
	// A null result or argument gives null here, before GetDelegateType would build an error for
	// it. Its other failures also arrive as a null type.
	if (!result)
		return nullptr;
	for (Int i = 0; i < arguments._count; ++i)
		if (!ArgumentsOf(arguments)[i])
			return nullptr;
	const DataTypeResult type = GetDelegateType(result, arguments, invoke, adapter);
	return type._type;
}

ErrorMarker InvokeDelegate(const DataType* type, const DelegateBase* delegate, void* result, const ValueBlock& arguments)
{
	const DelegateNode* node = NodeOf(type);
	if (!node)
		return Illegal("Illegal argument: Condition type->GetValueKind() & VALUEKIND::DELEGATE not fulfilled. ");
	const MemberList& signature = SignatureOf(node);
	const char* name = node->_record.GetId().GetCString();
	// Slot 0 is the result, so a signature of 3 members takes 2 arguments.
	if (arguments._count != signature._count - 1)
		return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Delegate %s expects %d arguments, but %d arguments provided.", name,
			int(signature._count - 1), int(arguments._count));
	// A null result pointer is accepted only when the delegate returns void.
	if (!result && !signature.GetMembers()[0]._type->Has(VALUEKIND::VOID))
		return CreateFormattedError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, "nullptr provided for pointer to result value of delegate %s.", name);
	// The stored pointer must be a function of exactly the InvokeFunction form. The delegate and
	// the single argument pointers are passed on unchecked.
	return reinterpret_cast<InvokeFunction>(const_cast<void*>(node->_invoke))(delegate, result, arguments);
}

Result<DelegateBase>& CreateDelegateValue(Result<DelegateBase>& out, const DataType* type, DelegateBase&& callable)
{
	// The callable is taken before the first check, so it is moved from on the failure paths too.
	DelegateBase local(std::move(callable));
	const DelegateNode* node = NodeOf(type);
	if (!node)
	{
		out._error = Illegal("Illegal argument: Condition type->GetValueKind() & VALUEKIND::DELEGATE not fulfilled. ");
		return out;
	}
	auto* box = static_cast<DelegateBox*>(systemMethodTable.Alloc(Int(sizeof(DelegateBox)), TARVO_SOURCE_LOCATION));
	if (!box)
	{
		out._error = CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
		return out;
	}
	box->_type = type;
	new (&box->_callable) DelegateBase(std::move(local));
	// The old value is ended only once the box is complete; the error returns above leave it
	// untouched.
	out._value.Destroy();
	out._value._storage[0] = reinterpret_cast<UInt>(box);
	// Calls enter through the adapter of the type's node, while word 0 leads to the box with the
	// real callable.
	out._value._payload[0] = const_cast<void*>(node->_adapter);
	out._value._manager = &ManageBox;
	out._error = nullptr;
	return out;
}

} // namespace tarvo

// Function types: the signature of a generic function object, named
// parameters and named results, as a copy of the counted reference to a
// constant generic function; two signatures are two types.
#include <cstring>
#include <new>

#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/objectinterface.h"
#include "tarvo/parametrictype.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// The key beside the record: the entries {type, name}, results first.
struct FunctionNode : TypeCacheNode
{
	// Counts parameters and results together; the first _results entries are the results, and the
	// parameters run from _results up to _count.
	Int _count;
	Int _results;

	// The entries lie directly behind the node in the same allocation, which BuildNode sizes for
	// them, so freeing the node also frees their storage.
	Member* GetEntries() { return reinterpret_cast<Member*>(this + 1); }
	const Member* GetEntries() const { return reinterpret_cast<const Member*>(this + 1); }
};

ErrorMarker Illegal(const char* message)
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message);
}

// The counted reference to a constant generic function object; null while
// its interface is not bound.
const DataType* GetFunctionBaseType()
{
	const DataType* set = genericFunctionInterfaceDeclaration._interfaceType;
	const DataType* constant = set ? GetConstType(set) : nullptr;
	return constant ? GetStrongReferenceType(constant) : nullptr;
}

// Types are compared by address and names by value, position by position. Two signatures that
// differ only in a parameter's name or in the order of entries are therefore different keys.
Bool KeyEquals(const TypeCacheNode* cached, Int count, Int results, const Id* names, const DataType* const* types)
{
	const auto* node = static_cast<const FunctionNode*>(cached);
	if (node->_count != count || node->_results != results)
		return false;
	for (Int i = 0; i < count; ++i)
		if (node->GetEntries()[i]._type != types[i] || !(node->GetEntries()[i]._name == names[i]))
			return false;
	return true;
}

// "(" the parameters ")->(" the results ")", each entry its type's name, a
// blank and its name; -1 when it would not fit in an Id.
Int WriteSignature(char (&text)[Id::MAX_LENGTH + 1], Int count, Int results, const Id* names, const DataType* const* types)
{
	// With count 3, results 1, types int, int, bool and names r, a, b, the text becomes "(int
	// a,bool b)->(int r)": the results come first in the arrays but last in the text.
	Int length = 0;
	auto put = [&](const char* part, Int n) {
		// Length may reach Id::MAX_LENGTH exactly; the extra byte of the buffer is left for the
		// terminating zero.
		if (length + n > Id::MAX_LENGTH)
			return false;
		memcpy(text + length, part, size_t(n));
		length += n;
		return true;
	};
	auto putEntries = [&](Int from, Int to) {
		for (Int i = from; i < to; ++i)
		{
			const Id& type = types[i]->GetId();
			// An id can have no C string; the empty text then stands in, so that memcpy is not
			// given a null pointer.
			if ((i > from && !put(",", 1)) || !put(type.GetCString() ? type.GetCString() : "", type.GetLength()) || !put(" ", 1) ||
				!put(names[i].GetCString() ? names[i].GetCString() : "", names[i].GetLength()))
				return false;
		}
		return true;
	};
	const Bool fits = put("(", 1) && putEntries(results, count) && put(")->(", 4) && putEntries(0, results) && put(")", 1);
	// On failure the buffer is cut to an empty string rather than left with half a signature and
	// no terminator.
	text[fits ? length : 0] = 0;
	return fits ? length : -1;
}

// Only the names are destroyed here; the block itself stays allocated. Setting the count to zero
// makes a second call on the same node harmless.
void ReleaseEntries(TypeCacheNode* cached)
{
	auto* node = static_cast<FunctionNode*>(cached);
	for (Int i = 0; i < node->_count; ++i)
		node->GetEntries()[i]._name.~Id();
	node->_count = 0;
}

// Undoes BuildNode completely: what the entries and the record hold must go first, because both
// live inside the block that is freed last. It serves a build that fails halfway and is also
// handed to the cache in GetFunctionType.
void DiscardNode(TypeCacheNode* node)
{
	ReleaseEntries(node);
	node->_record._id.Reset();
	node->_record.~DataType();
	systemMethodTable.Free(node);
}

BuiltNode BuildNode(const DataType* base, Int count, Int results, const Id* names, const DataType* const* types)
{
	// The name is written before anything is allocated, so a signature that is too long returns
	// without cleanup.
	char text[Id::MAX_LENGTH + 1];
	if (WriteSignature(text, count, results, names, types) < 0)
		return {Illegal("The name of a function type is longer than 4095 characters."), nullptr};
	auto* node =
		static_cast<FunctionNode*>(systemMethodTable.AllocClear(Int(sizeof(FunctionNode)) + count * Int(sizeof(Member)), TARVO_SOURCE_LOCATION));
	if (!node)
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	// AllocClear only delivers zeroed bytes, so the record, and below it each entry, is
	// constructed in place.
	DataType& record = *new (&node->_record) DataType();
	// The count must be in place before DiscardNode can run, as it decides how many names are
	// destroyed.
	node->_count = count;
	node->_results = results;
	for (Int i = 0; i < count; ++i)
		new (&node->GetEntries()[i]) Member{types[i], names[i]};
	// The text is a local buffer, so the id is told to keep its own copy. By now the entries and
	// the record are constructed, hence DiscardNode rather than a plain free on failure.
	if (!record._id.Init(text, true))
	{
		DiscardNode(node);
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	}
	// A value of a function type is laid out and handled just like the base reference; only the
	// id, the FUNCTION flag and the underlying type set the record apart.
	record._size = base->_size;
	record._alignment = base->_alignment;
	record._operations = base->_operations;
	// The member description is the base's, never owned.
	record._flags = (base->_flags & ~VALUEKIND::OWNS_MEMBERS) | VALUEKIND::FUNCTION;
	record._underlying = base;
	record._members = base->_members;
	return {nullptr, node};
}

} // namespace

void FreeFunctionKey(TypeCacheNode* node)
{
	ReleaseEntries(node);
}

DataTypeResult GetFunctionType(Int count, Int results, const Id* names, const DataType* const* types)
{
	if (count < 0 || results < 0 || results > count)
		return {Illegal("Illegal argument: Condition resultCount >= 0 && resultCount <= count not fulfilled. "), nullptr};
	// This must come before the hash and the build, since WriteSignature dereferences each type
	// without a check.
	for (Int i = 0; i < count; ++i)
		if (!types[i])
			return {Illegal("Illegal argument: Condition types[i] not fulfilled. "), nullptr};
	const DataType* base = GetFunctionBaseType();
	if (!base)
		return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	// Both counts enter the hash, so the same two entries split as one result and one parameter,
	// or as two results, hash from different starting values.
	UInt hash = JoinTypeKey(MixTypeKey(UInt(count)), MixTypeKey(UInt(results)));
	for (Int i = 0; i < count; ++i)
		hash = JoinTypeKey(JoinTypeKey(hash, names[i].GetHashCode()), MixTypeKey(types[i]));
	TypeCache& cache = GetTypeCache(TYPECACHE::FUNCTION);
	if (!cache.IsCreated() && !cache.Create(TypeCache::ON_DEMAND_CAPACITY, &FreeFunctionKey))
		return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	// The hash only narrows the search; KeyEquals decides whether a cached node is the same
	// signature. BuildNode is given the base that was fetched above, so it needs no null check of
	// its own.
	return cache.GetOrCreate(
		hash, [&](const TypeCacheNode* node) { return KeyEquals(node, count, results, names, types); },
		[&] { return BuildNode(base, count, results, names, types); }, &DiscardNode);
}

} // namespace tarvo

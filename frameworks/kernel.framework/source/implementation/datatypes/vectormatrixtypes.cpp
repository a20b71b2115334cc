// Vector and matrix instances: "tarvo.Vec<n,T>" has n members of T,
// "tarvo.SqMat<n,V>" n rows of V and "tarvo.Mat<n,V,W>" an offset V and the
// square matrix of n rows of W. An instance takes the size and operations of
// the structure of its members and keeps its arguments as its member
// description, which is the key of its parametric type's cache.
#include "implementation/datatypes/vectormatrixtypes.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "implementation/datatypes/compositetypes.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/typecache.h"
#include "tarvo/memberlist.h"
#include "tarvo/string.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr Int CACHE_CAPACITY = 80;
// Of the structure's flags only these survive into an instance.
constexpr UInt KEPT_LAYOUT_FLAGS = 0x0780000000000000;
constexpr Int MAX_TYPE_ARGUMENTS = 2;

// The table row is picked by using the VECKIND value as an index, without a range check.
struct VecKindRow
{
	const char* _name;
	Int _typeCount;
	UInt _setFlags;
	// Applied to the structure's flags together with KEPT_LAYOUT_FLAGS. The matrix row clears bit
	// 55, the lowest of the four kept bits, so a structure with 0x0780000000000000 passes
	// 0x0700000000000000 on to a "tarvo.SqMat" and all four bits to the other kinds.
	UInt _flagMask;
	// The names of the first four members; the table names the rest.
	Id _firstNames[4];
};

// The rows stand in the order of VECKIND, since Int(kind) is the index; a reordered enum would
// give the kinds each other's names and type counts.
constinit const VecKindRow KIND_ROWS[VEC_KIND_COUNT] = {
	{"tarvo.Vec", 1, 0x8000000400040000, ~UInt(0), {"x", "y", "z", "w"}},
	{"tarvo.SqMat", 1, 0x8000000800040000, 0xff7fffffffffffff, {"v1", "v2", "v3", "v4"}},
	{"tarvo.Mat", 2, 0x8000001000040000, ~UInt(0), {"off", "sqmat", Id(), Id()}},
};

ErrorMarker Illegal(const char* message)
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message);
}

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

ErrorMarker DimensionTooLarge()
{
	return Illegal("Illegal argument: Condition iargs[0] <= 9999 not fulfilled. ");
}

// The _members of an instance hold its type arguments and dimension; the members of its structure
// are in the _members of the type behind _underlying.
const MemberList* ArgumentsOf(const DataType* instance)
{
	return static_cast<const MemberList*>(instance->_members);
}

Int DimensionOf(const DataType* instance)
{
	const MemberList* list = ArgumentsOf(instance);
	return list && list->_integerArguments._count > 0 ? list->_integerArguments._data[0] : 0;
}

const DataType* WithoutQualifiers(const DataType* type)
{
	while (type && type->Has(VALUEKIND::QUALIFIER_MASK))
		type = type->_underlying;
	return type;
}

// The structure whose layout a value of the type has.
const DataType* LayoutOf(const DataType* type)
{
	type = WithoutQualifiers(type);
	if (type && type->Has(VALUEKIND::SAME_LAYOUT))
		type = WithoutQualifiers(type->_underlying);
	return type;
}

// The kind's name, "<", the dimension, "," and each type's name, ">"; -1 when
// it would not fit in an Id.
Int WriteName(char (&name)[Id::MAX_LENGTH + 1], const char* kindName, const DataTypeArguments& args, Int dimension)
{
	// The dimension is at most 9999 here, as Instantiate has checked it, so this prefix is short.
	// For dimension 3 and a type named "T" it gives "tarvo.Vec<3" with length 11, the loop makes
	// that 13 and the closing bracket 14.
	Int length = snprintf(name, sizeof name, "%s<%lld", kindName, static_cast<long long>(dimension));
	for (Int i = 0; i < args._count; ++i)
	{
		const Id& id = args._first[i]._type->GetId();
		// The 1 is for the comma. Keeping length at or below MAX_LENGTH leaves the array's last
		// byte for the NUL.
		if (length + 1 + id.GetLength() > Id::MAX_LENGTH)
			return -1;
		name[length++] = ',';
		memcpy(name + length, id.GetCString() ? id.GetCString() : "", size_t(id.GetLength()));
		length += id.GetLength();
	}
	if (length + 1 > Id::MAX_LENGTH)
		return -1;
	name[length++] = '>';
	name[length] = 0;
	return length;
}

// The members of an instance, in a block of their own while the structure
// is asked for.
class MemberArray
{
public:
	explicit MemberArray(Int count) : _count(count)
	{
		// The block must be zeroed because the destructor runs over every element, also those that
		// Set has not reached when BuildMembers stops with an error.
		_members = static_cast<Member*>(systemMethodTable.AllocClear(count * Int(sizeof(Member)), TARVO_SOURCE_LOCATION));
	}

	~MemberArray()
	{
		if (!_members)
			return;
		for (Int i = 0; i < _count; ++i)
			_members[i].~Member();
		systemMethodTable.Free(_members);
	}

	MemberArray(const MemberArray&) = delete;
	MemberArray& operator=(const MemberArray&) = delete;

	Bool IsMade() const { return _members != nullptr; }
	void Set(Int index, const DataType* type, const Id& name) { new (&_members[index]) Member{type, name}; }
	ValueBlock GetBlock() const { return {_members, _count}; }

private:
	Member* _members = nullptr;
	Int _count;
};

// The argument description: the type arguments unnamed and the dimension;
// null when out of memory.
MemberList* NewArgumentList(const DataTypeArguments& args, Int dimension)
{
	MemberList* list = AllocMemberList(args._count);
	if (!list)
		return nullptr;
	for (Int i = 0; i < args._count; ++i)
		new (&list->GetMembers()[i]) Member{args._first[i]._type, Id()};
	auto* integers = static_cast<Int*>(systemMethodTable.Alloc(Int(sizeof(Int)), TARVO_SOURCE_LOCATION));
	if (integers)
	{
		integers[0] = dimension;
		list->_integerArguments = {integers, 1, 1};
	}
	// The list is finalized only after its types and dimension are in place; without the integer
	// block that step is skipped, and both failures leave by the same exit.
	if (!integers || !FinalizeMemberList(list))
	{
		MemberList::Free(list);
		return nullptr;
	}
	return list;
}

// One object serves one kind. Instantiate checks the arguments and asks the cache, which gets
// Build for a key it does not hold. ParseArguments ends in Instantiate too, so text and direct
// requests lead to the same instances.
class VecParametricTypeImpl final : public ParametricType
{
public:
	explicit VecParametricTypeImpl(VECKIND kind) : _kind(kind), _row(KIND_ROWS[Int(kind)]) {}

	Bool CreateCache() { return _cache.Create(CACHE_CAPACITY, nullptr); }

	// The object was placed in a block of the system's allocator, so it is ended by hand: the
	// cache first, then the destructor, then the block. Nothing may use the object afterwards.
	void Free() override
	{
		_cache.Clear();
		this->~VecParametricTypeImpl();
		systemMethodTable.Free(this);
	}

	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments& iargs) override
	{
		if (args._count != _row._typeCount)
			return {Illegal("Illegal argument: Condition args.GetCount() == _typeCount not fulfilled. "), nullptr};
		if (iargs._count != 1)
			return {Illegal("Illegal argument: Condition iargs.GetCount() == 1 not fulfilled. "), nullptr};
		const Int dimension = iargs._first[0];
		if (dimension <= 0)
			return {Illegal("Illegal argument: Condition iargs[0] > 0 not fulfilled. "), nullptr};
		if (dimension > MAX_DIMENSION)
			return {DimensionTooLarge(), nullptr};
		for (Int i = 0; i < args._count; ++i)
			if (!args._first[i]._type)
				return {Illegal("Illegal argument: Condition p.first[i] not fulfilled. "), nullptr};
		// The hash only narrows the search; HasArguments decides. The lambdas refer to the
		// caller's arguments, so they are valid for the length of this call only.
		return _cache.GetOrCreate(
			KeyHash(args, dimension), [&args, dimension](const TypeCacheNode* node) { return HasArguments(&node->_record, args, dimension); },
			[this, &args, dimension] { return Build(args, dimension); }, &DiscardTypeCacheNode);
	}

	// Both types are taken as instances of this parametric type: dimension and type arguments are
	// compared, the kind is not. A null type or one without an argument list is similar to
	// nothing.
	Bool IsSimilar(const DataType* a, const DataType* b) override
	{
		const MemberList* x = a ? ArgumentsOf(a) : nullptr;
		const MemberList* y = b ? ArgumentsOf(b) : nullptr;
		if (!x || !y || DimensionOf(a) != DimensionOf(b) || x->_count != y->_count)
			return false;
		for (Int i = 0; i < x->_count; ++i)
		{
			const DataType* p = x->GetMembers()[i]._type;
			const DataType* q = y->GetMembers()[i]._type;
			if (p != q && !IsSimilarType(p, q, 0))
				return false;
		}
		return true;
	}

	// Converts member by member between two instances of the same kind and dimension, whose type
	// arguments may differ. The target's qualifiers are stripped first, while the source type is
	// tested as it comes. On an error the members before the failing one stay converted.
	ErrorMarker ConvertFrom(const DataPtr& destination, const ConstDataPtr& source, Int32 level) override
	{
		if (!source._type || source._type->_parametricType != this)
			return CreateFormattedError(TEXTERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, "Parametric type %s doesn't support conversion from %s.",
				_row._name, GetTypeText(source._type));
		const DataType* target = WithoutQualifiers(destination._type);
		if (DimensionOf(source._type) != DimensionOf(target))
			return CreateFormattedError(TEXTERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, "Can't convert from %s to %s: Number of dimensions differs.",
				GetTypeText(source._type), GetTypeText(destination._type));
		// Offsets and member types are read from the structures, because an instance's own member
		// list has only its type arguments: one entry for a "tarvo.Vec" of any dimension.
		const DataType* from = LayoutOf(source._type);
		const DataType* to = LayoutOf(target);
		const MemberOffsets fromOffsets = GetMemberOffsets(from);
		const MemberOffsets toOffsets = GetMemberOffsets(to);
		const Int count = fromOffsets._count < toOffsets._count ? fromOffsets._count : toOffsets._count;
		const Member* fromMembers = static_cast<const MemberList*>(from->_members)->GetMembers();
		const Member* toMembers = static_cast<const MemberList*>(to->_members)->GetMembers();
		for (Int i = 0; i < count; ++i)
		{
			void* into = static_cast<char*>(destination._value) + toOffsets._offsets[i];
			const void* value = static_cast<const char*>(source._value) + fromOffsets._offsets[i];
			if (ErrorMarker error = toMembers[i]._type->Convert(into, {fromMembers[i]._type, value}, level))
				return error;
		}
		return nullptr;
	}

	ParsedDataType ParseArguments(const String* text) override;

private:
	~VecParametricTypeImpl() = default;

	// The types' mixes joined, times 31 once more when there are types, plus
	// the dimension's mix.
	static UInt KeyHash(const DataTypeArguments& args, Int dimension)
	{
		UInt h = 0;
		for (Int i = 0; i < args._count; ++i)
			h = JoinTypeKey(h, MixTypeKey(args._first[i]._type));
		if (args._count > 0)
			h *= 31;
		return MixTypeKey(UInt(dimension)) + h;
	}

	static Bool HasArguments(const DataType* instance, const DataTypeArguments& args, Int dimension)
	{
		// It runs on nodes that Build has completed, so the list is there without a check. Types
		// are compared by pointer: a similar but different type leads to another instance.
		const MemberList* list = ArgumentsOf(instance);
		if (list->_count != args._count || list->_integerArguments._count != 1 || list->_integerArguments._data[0] != dimension)
			return false;
		for (Int i = 0; i < args._count; ++i)
			if (list->GetMembers()[i]._type != args._first[i]._type)
				return false;
		return true;
	}

	// The members of the instance's structure into the array of MemberCount.
	ErrorMarker BuildMembers(MemberArray& members, const DataTypeArguments& args, Int dimension) const
	{
		// A matrix with an offset has two members whatever its dimension. "tarvo.Mat<3,V,W>"
		// becomes "off" of type V and "sqmat" of type "tarvo.SqMat<3,W>", which comes from the
		// other kind's own cache.
		if (_kind == VECKIND::MAT)
		{
			// The matrix kind is looked up by name on each build, so it must be registered before
			// the first "tarvo.Mat" is instantiated; otherwise the request fails.
			ParametricType* square = FindParametricType(Id(KIND_ROWS[Int(VECKIND::SQMAT)]._name));
			if (!square)
				return CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
			const DataTypeResult rows = square->Instantiate({&args._first[1], 1}, {&dimension, 1});
			if (rows._error)
				return rows._error;
			members.Set(0, args._first[0]._type, _row._firstNames[0]);
			members.Set(1, rows._type, _row._firstNames[1]);
			return nullptr;
		}
		for (Int i = 0; i < dimension; ++i)
		{
			// Index 3 still takes "w" or "v4" from the row; index 4 is the first to come from the
			// table. An index without a name there ends the build as a dimension that is too
			// large.
			const Id* name = i < 4 ? &_row._firstNames[i] : GetMemberName(i);
			if (!name)
				return DimensionTooLarge();
			members.Set(i, args._first[0]._type, *name);
		}
		return nullptr;
	}

	// Must agree with the indexes that BuildMembers sets, since it sizes their block.
	Int MemberCount(Int dimension) const { return _kind == VECKIND::MAT ? 2 : dimension; }

	BuiltNode Build(const DataTypeArguments& args, Int dimension)
	{
		char name[Id::MAX_LENGTH + 1];
		if (WriteName(name, _row._name, args, dimension) < 0)
			return {Illegal("The name of a vector or matrix type is longer than 4095 characters."), nullptr};
		MemberArray members(MemberCount(dimension));
		if (!members.IsMade())
			return {OutOfMemory(), nullptr};
		if (ErrorMarker error = BuildMembers(members, args, dimension))
			return {error, nullptr};
		const DataTypeResult layout = GetTupleTypeFromArray(members.GetBlock());
		if (layout._error)
			return {layout._error, nullptr};
		auto* node = static_cast<TypeCacheNode*>(systemMethodTable.AllocClear(Int(sizeof(TypeCacheNode)), TARVO_SOURCE_LOCATION));
		if (!node)
			return {OutOfMemory(), nullptr};
		DataType& record = *new (&node->_record) DataType();
		MemberList* arguments = NewArgumentList(args, dimension);
		if (!arguments || !record._id.Init(name, true))
		{
			// The list is not in the record yet, so discarding the node would not reach it.
			if (arguments)
				MemberList::Free(arguments);
			DiscardTypeCacheNode(node);
			return {OutOfMemory(), nullptr};
		}
		const DataType* structure = layout._type;
		record._size = structure->_size;
		record._alignment = structure->_alignment;
		// The structure's flags pass both masks before the kind's own are added. A structure of 8
		// bytes is still marked BOX_INLINE, one of 12 is not.
		record._flags = (structure->_flags & _row._flagMask & KEPT_LAYOUT_FLAGS) | _row._setFlags | (record._size <= 8 ? VALUEKIND::BOX_INLINE : 0);
		record._underlying = structure;
		record._parametricType = this;
		record._members = arguments;
		record._operations = GetCompositeOperations();
		record._operations.AddReference = nullptr;
		record._operations.RemoveReference = nullptr;
		record._operations.ParseResourceTag = nullptr;
		record.InstallDefaultOperations();
		return {nullptr, node};
	}

	VECKIND _kind;
	const VecKindRow& _row;
	TypeCache _cache;
};

// The argument text as bytes, a NUL after them; characters that are no byte
// become 0xFF, which no type name holds.
class ArgumentText
{
public:
	explicit ArgumentText(const String* text)
	{
		_length = stringInterfaceTable.GetLength(text);
		_bytes = static_cast<char*>(systemMethodTable.Alloc(_length + 1, TARVO_SOURCE_LOCATION));
		if (!_bytes)
			return;
		for (Int i = 0; i < _length; ++i)
		{
			const UInt32 c = UInt32(stringInterfaceTable.GetChar(text, i));
			// Negative bytes may arrive sign-extended: 0xFFFFFFE9 becomes 0xE9, as 0xE9 itself
			// does, while 0x20AC becomes 0xFF.
			_bytes[i] = c <= 0xFF || c >= 0xFFFFFF80 ? char(c) : char(0xFF);
		}
		_bytes[_length] = 0;
	}

	~ArgumentText()
	{
		if (_bytes)
			systemMethodTable.Free(_bytes);
	}

	ArgumentText(const ArgumentText&) = delete;
	ArgumentText& operator=(const ArgumentText&) = delete;

	const char* Get() const { return _bytes; }
	Int GetLength() const { return _length; }
	// Reading past the end gives 0, so the parser can test for a comma or bracket without checking
	// the length first.
	char At(Int pos) const { return pos < _length ? _bytes[pos] : 0; }

private:
	char* _bytes = nullptr;
	Int _length = 0;
};

// Takes the text behind the opening bracket. In "3,T>" the digits end at position 1, the type is
// read from position 2, and the returned end is 3, the position of the closing bracket and not the
// one after it.
ParsedDataType VecParametricTypeImpl::ParseArguments(const String* text)
{
	if (!text)
		return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr, 0};
	const ArgumentText arguments(text);
	if (!arguments.Get())
		return {OutOfMemory(), nullptr, 0};
	// Digits beyond the largest dimension only keep the number too large.
	Int dimension = 0;
	Int pos = 0;
	// Text without digits leaves the dimension at 0, which Instantiate refuses later.
	for (char c = arguments.At(pos); pos < arguments.GetLength() && c != ',' && c != '>'; c = arguments.At(++pos))
	{
		if (c < '0' || c > '9')
			return {CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Invalid argument %s, expected number.", arguments.Get()),
				nullptr, 0};
		// With "123456" the number stops at 12345, and 99999 is the highest it can reach, so long
		// input cannot overflow and is still refused.
		if (dimension <= MAX_DIMENSION)
			dimension = dimension * 10 + (c - '0');
	}
	DataTypeArgument types[MAX_TYPE_ARGUMENTS]{};
	for (Int i = 0; i < _row._typeCount; ++i)
	{
		if (arguments.At(pos) != ',')
			return {CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Invalid arguments %s for parametric type %s, comma mising.",
						arguments.Get(), _row._name),
				nullptr, 0};
		++pos;
		ParsedDataType parsed{};
		// The type parser gets the whole rest of the text and reports where the type ended,
		// counted from its start. The comma inside a nested "tarvo.Vec<2,T>" is therefore not
		// taken for a separator here.
		ParseDataType(parsed, ValueBlock{arguments.Get() + pos, arguments.GetLength() - pos});
		if (parsed._error)
			return parsed;
		types[i]._type = parsed._type;
		pos += parsed._end;
	}
	if (arguments.At(pos) != '>')
		return {CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Invalid arguments %s for parametric type %s, > missing.",
					arguments.Get(), _row._name),
			nullptr, 0};
	const DataTypeResult instance = Instantiate({types, _row._typeCount}, {&dimension, 1});
	return {instance._error, instance._type, instance._error ? 0 : pos};
}

} // namespace

const char* GetVecKindName(VECKIND kind)
{
	return KIND_ROWS[Int(kind)]._name;
}

ParametricType* CreateVecParametricType(VECKIND kind)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(VecParametricTypeImpl)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* vec = new (block) VecParametricTypeImpl(kind);
	if (!vec->CreateCache())
	{
		// The destructor is private, so an object whose cache could not be made also ends through
		// Free.
		vec->Free();
		return nullptr;
	}
	return vec;
}

} // namespace tarvo

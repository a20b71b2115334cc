// Similarity of types: qualifiers, interface sets, composites by the three
// matching modes, the generic kinds and parametric instances.
#include <functional>

#include "datatypedoubles.h"
#include "datatypes/builtintypesfixture.h"
#include "implementation/datatypes/datatypelib_impl.h"

namespace tarvo::testing
{
namespace
{

// A parametric type that says every two of its instances are similar.
class SimilarInstances : public datatypetest::TestParametricType
{
public:
	SimilarInstances() : TestParametricType("<>", 0, -1) {}
	Bool IsSimilar(const DataType*, const DataType*) override
	{
		// The count lets a test tell an answer given here from one IsSimilar reached without
		// asking the parametric type.
		++_asked;
		return true;
	}
	Int _asked = 0;
};

class SimilarityTest : public BuiltinTypesFixture
{
protected:
	~SimilarityTest() override
	{
		// Structure() leaves its composites in process-wide caches, which would otherwise carry
		// over into the next test. This body runs before the base destructor, so the caches are
		// emptied while the base fixture still exists.
		GetTypeCache(TYPECACHE::COMPOSITE).Clear();
		GetTypeCache(TYPECACHE::MARKED).Clear();
	}

	static const DataType* Structure(std::initializer_list<Member> members)
	{
		// The block only points into the caller's initializer list, which lives until the end of
		// the calling expression, so it must not be kept beyond this call.
		return GetTupleTypeFromArray(ValueBlock{members.begin(), Int(members.size())})._type;
	}

	// A record of the kind over the underlying type, with the member description.
	static DataType Record(UInt flags, const DataType* underlying = nullptr, void* members = nullptr)
	{
		// The record is a plain value outside the caches. It stores the two pointers as given, so
		// the underlying type and the member list must outlive it.
		DataType record;
		record._flags = flags;
		record._underlying = underlying;
		record._members = members;
		return record;
	}
};

TEST_F(SimilarityTest, OneTableOfShapes)
{
	const DataType* int32 = Type("tarvo.Int32");
	const DataType* float64 = Type("tarvo.Float64");
	const DataType constInt32 = Record(VALUEKIND::CONST_QUALIFIED, int32);
	const DataType opaqueInt32 = Record(VALUEKIND::OPAQUE_QUALIFIED, int32);
	// Only the addresses of a and b matter: they stand for two distinct interfaces in the
	// null-terminated lists below.
	int a = 0, b = 0;
	const void* setA[] = {&a, nullptr};
	const void* setAB[] = {&a, &b, nullptr};
	const DataType interfacesA = Record(VALUEKIND::OBJECT_INTERFACES, nullptr, setA);
	const DataType interfacesAB = Record(VALUEKIND::OBJECT_INTERFACES, nullptr, setAB);
	// cd has the member types of ab in the same order under other names; ba has the same names and
	// types in the opposite order. Each differs from ab in one respect, which separates the modes.
	const DataType* ab = Structure({{int32, Id("a")}, {float64, Id("b")}});
	const DataType* cd = Structure({{int32, Id("c")}, {float64, Id("d")}});
	const DataType* ba = Structure({{float64, Id("b")}, {int32, Id("a")}});
	// What lies under a structure is its nameless tuple, here (Int32, Float64).
	const DataType* tuple = ab->_underlying;
	const DataType pointerToInt32 = Record(VALUEKIND::POINTER | VALUEKIND::INDIRECT, int32);
	const DataType pointerToConst = Record(VALUEKIND::POINTER | VALUEKIND::INDIRECT, &constInt32);
	const DataType pointerToFloat = Record(VALUEKIND::POINTER | VALUEKIND::INDIRECT, float64);
	const DataType sameLayout = Record(VALUEKIND::SAME_LAYOUT, tuple);
	const DataType* arithmetic = GetFixedDataType(FIXEDTYPE::GENERIC_ARITHMETIC);
	struct Row
	{
		const DataType* _a;
		const DataType* _b;
		// As the rows show, 0 refuses both other names and another order, 1 accepts other names,
		// and 2 accepts another order but still compares names.
		Int32 _mode;
		Bool _similar;
		const char* _what;
	};
	// Similarity has a direction, so several pairs appear both ways round. For example, const T
	// matches T but not the reverse, and {A} matches {A, B} because the second set holds all of
	// the first, while {A, B} does not match {A}.
	const Row rows[] = {
		{&constInt32, int32, 0, true, "const T, T"},
		{int32, &constInt32, 0, false, "T, const T"},
		{&opaqueInt32, int32, 0, true, "opaque T, T"},
		{&interfacesA, &interfacesAB, 0, true, "{A}, {A, B}"},
		{&interfacesAB, &interfacesA, 0, false, "{A, B}, {A}"},
		{ab, cd, 1, true, "other names, mode 1"},
		{ab, cd, 0, false, "other names, mode 0"},
		{ab, cd, 2, false, "other names, mode 2"},
		{ab, ba, 2, true, "reordered, mode 2"},
		{ab, ba, 0, false, "reordered, mode 0"},
		{tuple, ab, 0, true, "tuple, structure over it, mode 0"},
		{tuple, ab, 1, true, "tuple, structure over it, mode 1"},
		{tuple, ab, 2, true, "tuple, structure over it, mode 2"},
		{ab, tuple, 0, false, "structure, its tuple"},
		{tuple, &sameLayout, 0, true, "tuple, a type laid out as it"},
		{arithmetic, int32, 0, true, "GenericArithmetic, Int32"},
		{arithmetic, float64, 0, true, "GenericArithmetic, Float64"},
		{arithmetic, Type("tarvo.Id"), 0, false, "GenericArithmetic, Id"},
		{GetFixedDataType(FIXEDTYPE::GENERIC), Type("tarvo.Id"), 0, true, "Generic, Id"},
		{&pointerToConst, &pointerToInt32, 0, true, "pointers: const T, T"},
		{&pointerToInt32, &pointerToFloat, 0, false, "pointers to other types"},
		{int32, nullptr, 0, false, "null"},
		{int32, float64, 0, false, "unrelated"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(IsSimilar(row._a, row._b, row._mode), row._similar) << row._what;
}

TEST_F(SimilarityTest, InstancesOfOneParametricTypeAskIt)
{
	SimilarInstances parametric;
	// Both records have no flags and no underlying type, so they differ only in address until a
	// parametric type is set.
	DataType first = Record(0);
	DataType second = Record(0);
	first._parametricType = &parametric;
	EXPECT_FALSE(IsSimilar(&first, &second, 0));
	second._parametricType = &parametric;
	EXPECT_TRUE(IsSimilar(&first, &second, 0));
	// One call in total: the first comparison, with only one side set, was refused without asking,
	// and the second asked once.
	EXPECT_EQ(parametric._asked, 1);
}

} // namespace
} // namespace tarvo::testing

// What the core's eight registration units leave in the program's module
// list after static initialisation, checked against the declaration table
// and against the numbers the core is known to declare.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tarvo/coredeclarationtable.h"
#include "tarvo/registrationunit.h"

namespace tarvo
{
namespace
{

namespace rows = coredeclarations;

// Returns null both when the module is missing and when it is listed twice. UnitDeclarations uses
// the result directly, so its callers depend on there being exactly one.
const ModuleEntity* FindCoreModule()
{
	const ModuleEntity* found = nullptr;
	Int count = 0;
	// The walk goes on after a match, since stopping at the first would hide a duplicate.
	for (const ModuleEntity* module = g_privateModules; module; module = module->_nextModule)
		if (module->GetId() == Id("net.tarvo.core.framework"))
		{
			found = module;
			++count;
		}
	return count == 1 ? found : nullptr;
}

// The id alone is not enough: a unit from another source called "register" would lack
// GENERATED_UNIT. A null owner counts as no match.
Bool IsRegistrationUnit(const TranslationUnitEntity* unit)
{
	return unit && unit->GetId() == Id("register") && (unit->GetFlags() & EntityBase::FLAGS::GENERATED_UNIT);
}

// The core module's declarations that the registration units made.
std::vector<const EntityBase*> UnitDeclarations(EntityBase::KIND kind)
{
	// Declarations are pushed at the head of the module's list, so the result runs from the latest
	// registered to the earliest. Entities of other units in the same module are left out.
	std::vector<const EntityBase*> found;
	for (const EntityBase* entity = FindCoreModule()->_declarationsHead; entity; entity = entity->_next)
		if (entity->_kind == kind && IsRegistrationUnit(entity->_owner))
			found.push_back(entity);
	return found;
}

// How often each id occurs among the entities.
std::map<std::string, Int> IdCounts(const std::vector<const EntityBase*>& entities)
{
	std::map<std::string, Int> counts;
	for (const EntityBase* entity : entities)
		++counts[entity->GetId().GetCString()];
	return counts;
}

// A row with a registry stores only the part after the colon, so "tarvo.Units" and "K" give
// "tarvo.Units:K". Other rows hold the whole id, as the data types do with
// "tarvo.DataTypes:tarvo.Id".
std::string ObjectId(const rows::ObjectRow& row)
{
	return row._registry ? std::string(row._registry) + ":" + row._id : row._id;
}

// Units are numbered from 1, which leaves 0 free to mean all units.
Int CountRows(rows::OBJECTROWKIND kind, Int unit = 0)
{
	Int count = 0;
	for (const rows::ObjectRow& row : rows::objects)
		if (row._kind == kind && (unit == 0 || row._unit == unit))
			++count;
	return count;
}

// Filtering by kind is what makes the downcast valid: records of kind INTERFACE are
// InterfaceBinding objects. Null means that no registration unit declared the id.
const InterfaceBinding* FindBinding(const char* id)
{
	for (const EntityBase* entity : UnitDeclarations(EntityBase::KIND::INTERFACE))
		if (entity->GetId() == Id(id))
			return static_cast<const InterfaceBinding*>(entity);
	return nullptr;
}

// Works like FindBinding, for records of kind VIRTUAL_INTERFACE.
const ObjectInterfaceDeclaration* FindObjectInterface(const char* id)
{
	for (const EntityBase* entity : UnitDeclarations(EntityBase::KIND::VIRTUAL_INTERFACE))
		if (entity->GetId() == Id(id))
			return static_cast<const ObjectInterfaceDeclaration*>(entity);
	return nullptr;
}

TEST(RegistrationUnitsTest, TheCoreModuleIsDefinedOnceByAUnit)
{
	const ModuleEntity* module = FindCoreModule();
	ASSERT_NE(module, nullptr);
	// The listed record must be this very variable, because later tests start from
	// coreFrameworkModule without searching the list.
	EXPECT_EQ(module, &coreFrameworkModule);
	EXPECT_EQ(module->_kind, EntityBase::KIND::MODULE);
	EXPECT_TRUE(module->GetFlags() & EntityBase::FLAGS::FRAMEWORK_MODULE);
	EXPECT_TRUE(IsRegistrationUnit(module->_owner));
}

TEST(RegistrationUnitsTest, EightUnitsRegisterAsRegister)
{
	Int units = 0;
	// _next is typed as the base entity, but a module's unit list holds only units, so the cast
	// back is valid.
	for (const TranslationUnitEntity* unit = coreFrameworkModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
		if (unit->GetId() == Id("register"))
		{
			++units;
			// The mask limits the comparison to the low 16 bits, so flags set above them do not
			// matter here.
			EXPECT_EQ(unit->GetFlags() & 0xffff, EntityBase::FLAGS::GENERATED_UNIT | EntityBase::FLAGS::DEFINITION | EntityBase::FLAGS::REGISTERED);
			EXPECT_EQ(unit->GetModule(), &coreFrameworkModule);
		}
	EXPECT_EQ(units, 8);
}

TEST(RegistrationUnitsTest, TwoUnitsReferenceTheConfiguration)
{
	Int references = 0;
	// Counted beside the total because two references inside one unit would also add up to 2. Both
	// counts being 2 means one reference in each of two units.
	Int unitsWithOne = 0;
	for (const TranslationUnitEntity* unit = coreFrameworkModule._unitsHead; unit; unit = static_cast<const TranslationUnitEntity*>(unit->_next))
	{
		if (!IsRegistrationUnit(unit))
			continue;
		Int inUnit = 0;
		for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		{
			EXPECT_EQ(reference->_kind, EntityReference::KIND::DEPENDENCY);
			EXPECT_STREQ(reference->_id, ".configuration");
			EXPECT_EQ(reference->GetDefinition(), &configurationDependency);
			++inUnit;
		}
		references += inUnit;
		unitsWithOne += inUnit == 1;
	}
	// References from hand-written units never get this far, as the loop skips units that are not
	// registration units.
	EXPECT_EQ(references, 2);
	EXPECT_EQ(unitsWithOne, 2);
	EXPECT_EQ(std::size(rows::dependencyUnits), 2u);
	EXPECT_EQ(rows::dependencyUnits[0], 4);
	EXPECT_EQ(rows::dependencyUnits[1], 5);
}

TEST(RegistrationUnitsTest, SixtyBindingsWith644SlotsEachIdOnce)
{
	const std::vector<const EntityBase*> bindings = UnitDeclarations(EntityBase::KIND::INTERFACE);
	EXPECT_EQ(bindings.size(), 60u);
	EXPECT_EQ(std::size(rows::staticInterfaces), 60u);
	Int slots = 0;
	for (const EntityBase* entity : bindings)
		slots += static_cast<const InterfaceBinding*>(entity)->_slotCount;
	EXPECT_EQ(slots, 644);

	const std::map<std::string, Int> counts = IdCounts(bindings);
	for (const rows::StaticInterfaceRow& row : rows::staticInterfaces)
	{
		// at() throws for a missing key, so count() is asked first and a missing id is reported as
		// 0 instead of ending the test with an exception.
		EXPECT_EQ(counts.count(row._id) ? counts.at(row._id) : 0, 1) << row._id;
		const InterfaceBinding* binding = FindBinding(row._id);
		// An ASSERT leaves the test at once, which protects the dereferences below; rows after a
		// missing binding are then not checked.
		ASSERT_NE(binding, nullptr) << row._id;
		EXPECT_EQ(binding->_slotCount, row._slotCount) << row._id;
		// Only the reference kind bits are compared, since registration adds flags of its own to
		// the same word.
		EXPECT_EQ(binding->GetFlags() & EntityBase::FLAGS::REFERENCE_KIND_MASK, row._flags) << row._id;
		EXPECT_EQ(binding->_defaultImplementation != nullptr, row._hasDefaultImplementation) << row._id;
		EXPECT_NE(binding->GetClientTable(), nullptr) << row._id;
		EXPECT_NE(binding->_tableInitializer, nullptr) << row._id;
	}
}

TEST(RegistrationUnitsTest, MethodHashesAreThirtyTwoBitAndDistinctPerInterface)
{
	for (const rows::StaticInterfaceRow& row : rows::staticInterfaces)
	{
		const InterfaceBinding* binding = FindBinding(row._id);
		ASSERT_NE(binding, nullptr);
		// A new map for each interface: two interfaces may share a hash, but two slots of one
		// interface may not.
		std::map<UInt, Int> seen;
		for (Int k = 0; k < binding->_slotCount; ++k)
		{
			const UInt code = binding->_methodHashes[k];
			EXPECT_NE(code, 0u) << row._id << " slot " << k;
			// UInt is 64 bits wide, so the shift leaves just the upper half, which has to be zero.
			EXPECT_EQ(code >> 32, 0u) << row._id << " slot " << k;
			// The post-increment yields the earlier count: 0 when a hash is first seen, 1 or more
			// when it repeats.
			EXPECT_EQ(seen[code]++, 0) << row._id << " slot " << k;
		}
	}
}

TEST(RegistrationUnitsTest, SixtyTwoObjectInterfacesFiftySevenWithAnInlineBase)
{
	const std::vector<const EntityBase*> declarations = UnitDeclarations(EntityBase::KIND::VIRTUAL_INTERFACE);
	EXPECT_EQ(declarations.size(), 62u);
	EXPECT_EQ(std::size(rows::objectInterfaces), 62u);
	Int inlineBase = 0;
	// The comparison turns the masked flag into 0 or 1 before adding; the sum of the raw masked
	// values would not be a count.
	for (const EntityBase* entity : declarations)
		inlineBase += (entity->GetFlags() & EntityBase::FLAGS::INLINE_BASE) != 0;
	EXPECT_EQ(inlineBase, 57);
	EXPECT_EQ(Int(declarations.size()) - inlineBase, 5);

	const std::map<std::string, Int> counts = IdCounts(declarations);
	for (const rows::ObjectInterfaceRow& row : rows::objectInterfaces)
	{
		EXPECT_EQ(counts.count(row._id) ? counts.at(row._id) : 0, 1) << row._id;
		const ObjectInterfaceDeclaration* declaration = FindObjectInterface(row._id);
		ASSERT_NE(declaration, nullptr) << row._id;
		EXPECT_EQ(declaration->_blockSize, row._blockSize) << row._id;
		EXPECT_EQ(declaration->GetFlags() & EntityBase::FLAGS::REFERENCE_KIND_MASK, row._flags) << row._id;
		const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
		// The count is asserted before any base is read, so the indices 0 and 1 below stay inside
		// the array. The table has columns for two bases.
		ASSERT_EQ(bases._count, row._baseCount) << row._id;
		if (row._baseCount > 0)
		{
			EXPECT_STREQ(bases._bases[0]->GetId().GetCString(), row._firstBase) << row._id;
		}
		if (row._baseCount > 1)
		{
			EXPECT_STREQ(bases._bases[1]->GetId().GetCString(), row._secondBase) << row._id;
		}
	}
}

// The names that follow an object interface's id in its name table.
std::vector<std::string> MethodNames(const ObjectInterfaceDeclaration* declaration, Int count)
{
	// The id and the names lie one after another in a single block, each ended by a zero byte. For
	// "tarvo.Object#1" the first step skips 14 characters and the zero, 15 bytes, and lands on
	// "ToString". Nothing marks the end here, so count must not exceed the number of names in the
	// table.
	std::vector<std::string> names;
	const char* text = declaration->GetId().GetCString();
	for (Int i = 0; i < count; ++i)
	{
		text += std::strlen(text) + 1;
		names.push_back(text);
	}
	return names;
}

struct ObjectInterfaceCase
{
	const char* _id;
	Int _blockSize;
	// The value of flag bits 20 to 23, so 5 stands for 0x500000 in the flag word.
	Int _referenceKind;
	std::vector<std::string> _bases;
	// Only the leading names, in table order; an empty list checks none. Overloads have an entry
	// each, which is why AppendUrl appears twice in a row.
	std::vector<std::string> _firstMethods;
};

class ObjectInterfaceSpotTest : public ::testing::TestWithParam<ObjectInterfaceCase>
{
};

TEST_P(ObjectInterfaceSpotTest, RowAsDeclared)
{
	const ObjectInterfaceCase& c = GetParam();
	const ObjectInterfaceDeclaration* declaration = FindObjectInterface(c._id);
	ASSERT_NE(declaration, nullptr);
	EXPECT_EQ(declaration->_blockSize, c._blockSize);
	// The shift by 20 moves the kind to the lowest bits and 0xf cuts off what lies above: 0x300000
	// becomes 3.
	EXPECT_EQ((declaration->GetFlags() >> 20) & 0xf, UInt32(c._referenceKind));
	const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
	std::vector<std::string> baseIds;
	for (Int i = 0; i < bases._count; ++i)
		baseIds.push_back(bases._bases[i]->GetId().GetCString());
	EXPECT_EQ(baseIds, c._bases);
	EXPECT_EQ(MethodNames(declaration, Int(c._firstMethods.size())), c._firstMethods);
}

INSTANTIATE_TEST_SUITE_P(Rows, ObjectInterfaceSpotTest,
	::testing::Values(
		ObjectInterfaceCase{"tarvo.ErrorInterface#1", 200, 5, {"tarvo.Object#1"}, {"GetLocation", "SetLocation", "GetStackTrace"}},
		ObjectInterfaceCase{"tarvo.HierarchyObjectInterface#1", 440, 3, {"tarvo.ObserverObjectInterface#1"}, {"InsertBefore"}},
		ObjectInterfaceCase{"tarvo.IoConnectionInterface#1", 344, 3, {"tarvo.DataDictionaryObjectInterface#1"}, {"Init", "GetUrl"}},
		ObjectInterfaceCase{"tarvo.Object#1", 104, 3, {}, {"ToString", "InitObject"}},
		ObjectInterfaceCase{"tarvo.InOutputStreamInterface#1", 1, 3, {"tarvo.InputStreamInterface#1", "tarvo.OutputStreamInterface#1"}, {}},
		ObjectInterfaceCase{"tarvo.WrappedInputStreamInterface#1", 1, 3, {"tarvo.InputStreamInterface#1", "tarvo.WrappedStreamInterface#1"}, {}},
		ObjectInterfaceCase{"tarvo.SystemErrorInterface#1", 1, 5, {"tarvo.ErrorInterface#1"}, {}},
		ObjectInterfaceCase{"tarvo.IoHandlerInterface#1", 104, 4, {"tarvo.Object#1"},
			{"SetSystemPath", "GetSystemPath", "AppendUrl", "AppendUrl", "RemoveUrl", "OpenConnection"}},
		ObjectInterfaceCase{"tarvo.FunctionBaseInterface#1", 120, 3, {"tarvo.Object#1"}, {"Init", "Init", "Set"}},
		ObjectInterfaceCase{"tarvo.DataFormatReaderInterface#1", 1, 3,
			{"tarvo.DataFormatBaseReaderInterface#1", "tarvo.DataSerializeReaderInterface#1"}, {}}),
	[](const auto& info) {
		std::string name = info.param._id;
		// googletest permits only letters, digits and underscores in these names. The code drops
		// the six characters of "tarvo." and everything from '#': in "tarvo.Object#1" the '#' is
		// at index 12, so 12 - 6 = 6 characters remain, "Object".
		name = name.substr(6, name.find('#') - 6);
		return name;
	});

struct StaticInterfaceCase
{
	const char* _id;
	Int _slots;
	// One number per slot, separated by spaces; null skips the comparison, as for StringInterface
	// with its 45 slots.
	const char* _kinds;
	UInt32 _flags;
};

class StaticInterfaceSpotTest : public ::testing::TestWithParam<StaticInterfaceCase>
{
};

TEST_P(StaticInterfaceSpotTest, RowAsDeclared)
{
	const StaticInterfaceCase& c = GetParam();
	const InterfaceBinding* binding = FindBinding(c._id);
	ASSERT_NE(binding, nullptr);
	EXPECT_EQ(binding->_slotCount, c._slots);
	EXPECT_EQ(binding->GetFlags() & EntityBase::FLAGS::REFERENCE_KIND_MASK, c._flags);
	// The slot kinds are compared with the declaration table and not with the binding, so the row
	// has to be looked up by id.
	for (const rows::StaticInterfaceRow& row : rows::staticInterfaces)
	{
		if (std::strcmp(row._id, c._id) == 0 && c._kinds)
		{
			EXPECT_STREQ(row._slotKinds, c._kinds);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, StaticInterfaceSpotTest,
	::testing::Values(StaticInterfaceCase{"tarvo.System#1", 27, "0 5 2 2 2 1 2 2 2 0 3 2 2 2 2 2 5 2 0 0 0 2 2 2 2 0 0", 0},
		StaticInterfaceCase{"tarvo.DataDescriptionInterface#1", 12, "1 2 2 2 5 5 2 2 0 2 5 2", 0x500000},
		StaticInterfaceCase{"tarvo.StringInterface#1", 45, nullptr, 0x500000},
		StaticInterfaceCase{"tarvo.reflection.Container#1", 12, "2 5 5 5 5 2 2 5 2 5 5 2", 0},
		StaticInterfaceCase{"tarvo.reflection.Namespace#1", 15, "2 5 5 5 5 2 2 5 2 5 5 2 5 2 2", 0},
		StaticInterfaceCase{"tarvo.reflection.Function#1", 11, "2 5 5 5 5 2 2 2 5 5 2", 0},
		StaticInterfaceCase{"tarvo.PerformanceMonitorInterface#1", 13, "0 0 0 0 0 2 0 0 0 0 0 0 0", 0},
		StaticInterfaceCase{"tarvo.ClassInterface#1", 24, "1 2 5 5 5 2 0 2 2 2 2 2 5 5 5 5 0 0 2 2 2 0 5 5", 0x400000}),
	[](const auto& info) {
		std::string name = info.param._id;
		name = name.substr(6, name.find('#') - 6);
		// Ids with an inner namespace still contain a dot after the cut, so "reflection.Container"
		// becomes "reflection_Container".
		for (char& c : name)
			if (c == '.')
				c = '_';
		return name;
	});

TEST(RegistrationUnitsTest, TwoHundredObjectDeclarationsEachIdOnce)
{
	const std::vector<const EntityBase*> objects = UnitDeclarations(EntityBase::KIND::OBJECT);
	EXPECT_EQ(objects.size(), 200u);
	using K = rows::OBJECTROWKIND;
	// The six kinds counted here add up to the registered total: 34 + 17 + 86 + 35 + 20 + 8 = 200.
	EXPECT_EQ(CountRows(K::DATATYPE), 34);
	EXPECT_EQ(CountRows(K::PARAMETRIC), 17);
	EXPECT_EQ(CountRows(K::REGISTRY), 86);
	EXPECT_EQ(CountRows(K::CLASS), 35);
	EXPECT_EQ(CountRows(K::ERRORCLASS), 20);
	EXPECT_EQ(CountRows(K::FACTORY), 8);

	const std::map<std::string, Int> counts = IdCounts(objects);
	Int interned = 0;
	for (const rows::ObjectRow& row : rows::objects)
	{
		// Rows of these two kinds do not become OBJECT declarations; components and interned ids
		// have their own tests below.
		if (row._kind == K::COMPONENT || row._kind == K::INTERNEDID)
			continue;
		const std::string id = ObjectId(row);
		EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
		if (!row._registry)
			continue;
		// Registry entries and parametric types carry the interned Id itself.
		const Id& internedId = InternIdTriple(row._registry, ":", row._id);
		for (const EntityBase* entity : objects)
			if (entity->GetId() == internedId)
			{
				// The pointers are compared, not the characters, so an equal text stored elsewhere
				// would fail.
				EXPECT_EQ(entity->GetId().GetCString(), internedId.GetCString()) << id;
				++interned;
			}
	}
	// The 86 registry entries and the 17 parametric types have a registry name in their rows: 86 +
	// 17 = 103.
	EXPECT_EQ(interned, 103);
	for (const EntityBase* entity : objects)
		EXPECT_EQ(static_cast<const ObjectDeclaration*>(entity)->_value, nullptr) << entity->GetId().GetCString();
}

TEST(RegistrationUnitsTest, RegistryEntriesAsListed)
{
	// Nine elements let the unit numbers 1 to 8 serve as indices directly; element 0 stays unused.
	Int streamConversions[9] = {};
	for (const rows::ObjectRow& row : rows::objects)
		if (row._registry && std::strcmp(row._registry, "tarvo.StreamConversions") == 0)
			++streamConversions[row._unit];
	EXPECT_EQ(streamConversions[2], 6);
	EXPECT_EQ(streamConversions[5], 20);

	const std::map<std::string, Int> counts = IdCounts(UnitDeclarations(EntityBase::KIND::OBJECT));
	for (const char* id : {"tarvo.FileFormatHandlers:browsable", "tarvo.FileFormats:browsable", "tarvo.Units:K", "tarvo.Units:A", "tarvo.Units:m",
			 "tarvo.Units:kg", "tarvo.StringEncodings:string.codepage437.enc", "tarvo.StreamConversions:string.utf8.dec", "tarvo.ReadArchiveClasses:zip",
			 "tarvo.ParametricTypes:BaseArray", "tarvo.ParametricTypes:tarvo.SqMat", "tarvo.DataTypes:tarvo.IDENT_VOID"})
		EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, 1) << id;
	// Ids are case-sensitive: "tarvo.Units:K" is declared above, and "tarvo.Units:k" must not turn
	// up as a variant of it.
	for (const char* id : {"tarvo.Units:k", "tarvo.Units:a", "tarvo.Units:M", "tarvo.Units:KG"})
	{
		EXPECT_EQ(counts.count(id), 0u) << id;
	}
}

TEST(RegistrationUnitsTest, ANullReferenceSlotLiesBeforeEveryOtherObjectDeclaration)
{
	Int slots = 0;
	for (const EntityBase* entity : UnitDeclarations(EntityBase::KIND::OBJECT))
	{
		// 16 is the length of "tarvo.DataTypes:" with its colon. The 34 data types are left out
		// because this test does not expect a slot before them.
		if (std::strncmp(entity->GetId().GetCString(), "tarvo.DataTypes:", 16) == 0)
			continue;
		const auto* declaration = static_cast<const ObjectDeclaration*>(entity);
		// Steps back by one pointer from the declaration to the start of the record that encloses
		// it. The next check confirms that the layout agrees with this step.
		const auto* record = reinterpret_cast<const ReferencedDeclaration<void>*>(reinterpret_cast<const char*>(declaration) - sizeof(void*));
		EXPECT_EQ(&record->_declaration, declaration);
		EXPECT_EQ(record->_reference, nullptr) << entity->GetId().GetCString();
		++slots;
	}
	EXPECT_EQ(slots, 200 - 34);
	// Records that other code reaches by name are the registered ones.
	EXPECT_EQ(nullptrErrorClass.GetId(), Id("tarvo.NullptrErrorObject"));
	EXPECT_EQ(uint32DataType.GetId(), Id("tarvo.DataTypes:tarvo.UInt32"));
	EXPECT_EQ(derivedParametricTypes[Int(DERIVEDTYPE::RESULT)]->GetId(), InternIdTriple("tarvo.ParametricTypes", ":", "Result"));
	EXPECT_EQ(arrayParametricType.GetId(), InternIdTriple("tarvo.ParametricTypes", ":", "Array"));
}

TEST(RegistrationUnitsTest, DataTypesHaveZeroedRoomForTwoValues)
{
	// The numbers are 64-bit words for two values, rounded up: two Int16 need 4 bytes and so 1
	// word, two Float64 need 16 bytes and so 2. Types without a value have 0.
	const std::map<std::string, Int> expected = {{"tarvo.DataTypes:tarvo.IDENT_VOID", 0}, {"tarvo.DataTypes:tarvo.UnitType", 0},
		{"tarvo.DataTypes:tarvo.Char", 1}, {"tarvo.DataTypes:tarvo.Int16", 1}, {"tarvo.DataTypes:tarvo.Int32", 1},
		{"tarvo.DataTypes:tarvo.Float64", 2}, {"tarvo.DataTypes:tarvo.Id", 4}, {"tarvo.DataTypes:tarvo.SourceLocation", 6}};
	Int checked = 0;
	for (const rows::ObjectRow& row : rows::objects)
	{
		if (row._kind != rows::OBJECTROWKIND::DATATYPE)
			continue;
		const auto it = expected.find(row._id);
		if (it == expected.end())
			continue;
		EXPECT_EQ(row._words, it->second) << row._id;
		++checked;
	}
	// Rows not in the map are skipped, so without this check an expected type missing from the
	// table would go unnoticed.
	EXPECT_EQ(checked, Int(expected.size()));
	// A data type without record of its own: the room directly follows it.
	for (const EntityBase* entity : UnitDeclarations(EntityBase::KIND::OBJECT))
		if (entity->GetId() == Id("tarvo.DataTypes:tarvo.Id") || entity->GetId() == Id("tarvo.DataTypes:tarvo.Data"))
		{
			// Adding 1 moves past the whole ObjectDeclaration, to the first byte after it. The
			// four words read there match the 4 in the table for tarvo.Id.
			const UInt* room = reinterpret_cast<const UInt*>(static_cast<const ObjectDeclaration*>(entity) + 1);
			for (Int i = 0; i < 4; ++i)
				EXPECT_EQ(room[i], 0u);
		}
}

TEST(RegistrationUnitsTest, SevenComponentsAfterTheirBlankRecords)
{
	const std::vector<const EntityBase*> components = UnitDeclarations(EntityBase::KIND::COMPONENT);
	EXPECT_EQ(components.size(), 7u);
	EXPECT_EQ(CountRows(rows::OBJECTROWKIND::COMPONENT), 7);
	const std::map<std::string, Int> counts = IdCounts(components);
	// at() throws if the component is missing, which googletest reports as a failure.
	EXPECT_EQ(counts.at("tarvo.ObservableCombinerRunAllBoolUntilFalse"), 1);
	EXPECT_EQ(counts.at("tarvo.ObservableCombinerRunAllBoolUntilTrue"), 1);
	EXPECT_EQ(counts.at("tarvo.WrappedStreamComponent"), 1);
	static const ComponentDeclaration layout{};
	// The offset is measured on a real object, since offsetof is only guaranteed for
	// standard-layout types.
	const Int declarationOffset = reinterpret_cast<const char*>(&layout._declaration) - reinterpret_cast<const char*>(&layout);
	for (const EntityBase* entity : components)
	{
		// The list links the inner declaration, so subtracting its offset leads back to the full
		// record and the blank descriptor in it.
		const auto* record = reinterpret_cast<const ComponentDeclaration*>(reinterpret_cast<const char*>(entity) - declarationOffset);
		EXPECT_EQ(record->_descriptor._kind, EntityBase::KIND::COMPONENT);
		EXPECT_TRUE(record->_descriptor.GetId().IsEmpty());
	}
}

TEST(RegistrationUnitsTest, SeventyInternedIdsOnTheCoreModule)
{
	std::map<std::string, Int> counts;
	Int total = 0;
	for (const InternedIdRegistration* registration = coreFrameworkModule._internedIds; registration; registration = registration->_next)
	{
		++counts[registration->_id];
		++total;
		// The slot is still empty: registering an id only queues it on the module and does not
		// intern it.
		EXPECT_EQ(registration->_slot->_entry, nullptr);
	}
	EXPECT_EQ(total, 70);
	// Indexed by unit number, with element 0 unused. The sum is the total above: 13 + 12 + 16 + 26
	// + 1 + 2 = 70.
	const Int perUnit[9] = {0, 13, 12, 16, 0, 0, 26, 1, 2};
	for (Int unit = 1; unit <= 8; ++unit)
		EXPECT_EQ(CountRows(rows::OBJECTROWKIND::INTERNEDID, unit), perUnit[unit]) << "unit " << unit;
	for (const rows::ObjectRow& row : rows::objects)
	{
		if (row._kind == rows::OBJECTROWKIND::INTERNEDID)
		{
			// The index operator adds a missing id with count 0, so it fails the comparison
			// without an exception. The total was taken earlier and is not affected.
			EXPECT_EQ(counts[row._id], 1) << row._id;
		}
	}
	EXPECT_EQ(counts["tarvo.base64_options.maxmimelinelength"], 1);
}

TEST(RegistrationUnitsTest, EveryUnitHasItsHeaderConstants)
{
	for (Int unit = 1; unit <= 8; ++unit)
	{
		// Units count from 1 but the array from 0, so unit 8 is found at index 7.
		const RegistrationUnitConstants* constants = registrationUnitConstants[unit - 1];
		ASSERT_NE(constants, nullptr) << "unit " << unit;
		// The limits are the largest finite values of either sign, not infinities.
		EXPECT_EQ(constants->_timeLimits[0], std::numeric_limits<Float64>::max());
		EXPECT_EQ(constants->_timeLimits[1], -std::numeric_limits<Float64>::max());
		EXPECT_STREQ(constants->_urlSchemes[0].GetCString(), "handler");
		EXPECT_EQ(constants->_urlSchemes[0].GetWord(), 0x700016294b574aULL);
		EXPECT_STREQ(constants->_urlSchemes[11].GetCString(), "webSocket");
		EXPECT_STREQ(constants->_urlSchemes[URL_SCHEME_COUNT - 1].GetCString(), "apkasset");
		// Just these three units fill in the time zone offsets; the table must say the same, and
		// in the other five units the offsets have to stay 0.
		const Bool timeZones = unit == 2 || unit == 7 || unit == 8;
		EXPECT_EQ(rows::unitSetsTimeZones[unit], timeZones);
		// Offsets in seconds, so 3600 is one hour ahead and -28800 is eight hours behind.
		const Float64 offsets[TIME_ZONE_OFFSET_COUNT] = {0, 3600, 7200, -28800, -25200, -3600, -32400};
		for (Int i = 0; i < TIME_ZONE_OFFSET_COUNT; ++i)
			EXPECT_EQ(constants->_timeZoneOffsets[i], timeZones ? offsets[i] : 0.0) << "unit " << unit << " offset " << i;
	}
}

} // namespace
} // namespace tarvo

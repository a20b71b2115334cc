// Threads racing for the "Array" of one new element type all get one record;
// the kind is the one the object-model start enters in its registry.
#include <deque>
#include <string>

#include "datatypes/veckindregistry.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/datatypelib.h"
#include "tarvo/testkit/runtogether.h"

namespace tarvo::testing
{
namespace
{

// Starts the object model, lets several threads ask at once for the "Array" of an element type not
// used before, and checks that they get one record. The constructor saves the global library and
// extension point tables before it binds its own, and the destructor puts the saved copies back.
// The test keeps the order start, races, shutdown, and releases the elements only after the
// shutdown, since array records point at them.
class ArrayKindConcurrencyTest : public initializationtest::InitializationFixture
{
protected:
	ArrayKindConcurrencyTest() : _savedPoints(extensionPointInterfaceTable), _savedLibrary(dataTypeLibTable)
	{
		// The member type's entry asks the library for its structure.
		dataTypeLibBinding._definition = &GetDataTypeLibImplementationRecord();
		EXPECT_EQ(BindInterfaceMethods(&dataTypeLibBinding), nullptr);
		datatypetest::UseKernelExtensionPoints();
	}

	~ArrayKindConcurrencyTest() override
	{
		dataTypeLibBinding._definition = nullptr;
		dataTypeLibTable = _savedLibrary;
		extensionPointInterfaceTable = _savedPoints;
	}

	ExtensionPointInterfaceTable _savedPoints;
	DataTypeLibTable _savedLibrary;
};

TEST_F(ArrayKindConcurrencyTest, RacersForTheArrayOfANewTypeGetOneRecord)
{
	CaptureLines([] { ASSERT_TRUE(InitObjectModel()); });
	ParametricType* array = FindParametricType(Id("Array"));
	ASSERT_NE(array, nullptr);
	// A deque keeps its elements in place as it grows, so the `_underlying` pointers of earlier
	// arrays stay valid when later rounds add an element.
	std::deque<DataType> elements;
	for (int seed = 0; seed < 4; ++seed)
	{
		const std::string name = "test.Element" + std::to_string(seed);
		DataType& element = elements.emplace_back();
		element._id = Id(name.c_str());
		element._size = 1 + seed;
		element._alignment = 1;
		element.InstallDefaultOperations();
		// Each thread writes its own slot, so the racers need no lock for the results.
		const DataType* seen[testkit::RACE_THREADS] = {};
		testkit::RunTogether([&](int t) { seen[t] = InstantiateParametricType(array, &element, {nullptr, 0})._type; });
		ASSERT_NE(seen[0], nullptr) << name;
		for (const DataType* record : seen)
			EXPECT_EQ(record, seen[0]) << name;
		EXPECT_EQ(seen[0]->GetId().GetCString(), name + "[]");
		EXPECT_EQ(seen[0]->_underlying, &element);
	}
	CaptureLines([] { FreeObjectModel(); });
	for (DataType& element : elements)
		element.ReleaseOwnedData();
}

} // namespace
} // namespace tarvo::testing

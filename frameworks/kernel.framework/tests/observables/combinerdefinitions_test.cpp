// The combiners after the object model's start: their object definitions are
// started and give neither a class nor an error.
#include <clocale>

#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{
namespace
{

class CombinerDefinitionsTest : public initializationtest::ObjectModelFixture
{
};

TEST_F(CombinerDefinitionsTest, CombinerDefinitionsStartWithoutClassOrError)
{
	// A missing definition ends the whole test through ASSERT, so the ids after it are not
	// checked; a wrong flag lets the loop go on.
	for (const char* id : {"tarvo.ObservableCombinerRunAllComponent", "tarvo.ObservableCombinerRunAllBoolOrComponent",
			 "tarvo.ObservableCombinerRunAllBoolUntilFalse", "tarvo.ObservableCombinerRunAllBoolUntilTrue",
			 "tarvo.ObservableCombinerRunAllEnumFlagsOrComponent", "tarvo.ObservableCombinerRunAllAggregateErrorsComponent"})
	{
		SCOPED_TRACE(id);
		// The lookup asks for the kind OBJECT, and that is what justifies the downcast to
		// ObjectDefinition.
		auto* definition = static_cast<ObjectDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)));
		ASSERT_NE(definition, nullptr);
		const UInt32 flags = LoadFlags(definition);
		// Success and failure are separate bits, so each is tested alone: INITIALIZED must be set
		// and FAILED must be clear.
		EXPECT_NE(flags & ENTITYFLAG::INITIALIZED, 0u);
		EXPECT_EQ(flags & ENTITYFLAG::FAILED, 0u);
		EXPECT_EQ(definition->_provider, nullptr) << "no class to hand out";
	}
}

} // namespace
} // namespace tarvo

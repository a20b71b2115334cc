// "tarvo.DataDescriptionObjectClass": ObjectImpl and one component without
// data whose objects describe nothing. Classes that can describe their
// objects replace GetObjectDescription.
#include <iterator>

#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadescriptionobject.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation CLASS_LOCATION{"frameworks/kernel.framework/source/implementation/datadescriptionobject", 23, nullptr};

DataDescriptionObject* GetNoDescription(const void*)
{
	return nullptr;
}

// The slot's position must match the method's place in the interface's declaration: the cast drops
// the function's type, so a mismatch would not stop the build.
const MethodSlot descriptionMethods[] = {reinterpret_cast<MethodSlot>(&GetNoDescription)};
const ComponentMethods descriptionBlocks[] = {{&dataDescriptionObjectInterfaceDeclaration, descriptionMethods, Int(std::size(descriptionMethods))}};
const ObjectInterfaceDeclaration* const descriptionInterfaces[] = {&dataDescriptionObjectInterfaceDeclaration};

// The definitions are handed over by address and therefore live as static objects, not as locals
// of the lambda.
ComponentDefinition descriptionComponent{};
ClassDefinition descriptionClass{};

// Runs during static initialization. The component is defined before the class that takes its
// address, and both objects stand above this line so that they are constructed first.
const bool registered = [] {
	DefineKernelComponent(descriptionComponent, DATA_DESCRIPTION_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, descriptionInterfaces,
		descriptionBlocks);
	DefineClass(descriptionClass, DATA_DESCRIPTION_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &descriptionComponent, nullptr,
		&CLASS_LOCATION);
	return true;
}();

} // namespace

} // namespace tarvo

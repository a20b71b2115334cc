// The handler of "part": its Urls are named by the handler base class's
// rules, and opening a connection fails as the base class does.
#include <iterator>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/ionaminghandlers.h"
#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
InheritingHandler partHandler{};
ObjectDeclaration baseHandlerDeclaration{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&baseHandlerDeclaration, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineInheritingHandler(partHandler, "net.tarvo.io.handler.part.IoPartHandle", "part", &PRIVATE_TARVO_UNIT, &baseHandlerDeclaration);
	return true;
}();

} // namespace

} // namespace tarvo

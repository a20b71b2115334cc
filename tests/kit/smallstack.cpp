/*
 * Runs a function on a pthread, whose attributes allow the stack size to be chosen.
 */
#include "tarvo/testkit/smallstack.h"

#include <pthread.h>

namespace tarvo::testkit
{

bool RunOnStack(size_t bytes, const std::function<void()>& body)
{
	pthread_attr_t attributes;
	if (pthread_attr_init(&attributes) != 0)
		return false;
	pthread_t thread;
	// A refused stack size skips the creation, so body does not run.
	const bool made = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
		pthread_create(
			&thread, &attributes,
			[](void* argument) -> void* {
				(*static_cast<const std::function<void()>*>(argument))();
				return nullptr;
			},
			const_cast<std::function<void()>*>(&body)) == 0;
	pthread_attr_destroy(&attributes);
	// The thread holds only body's address, so the caller must wait here.
	if (made)
		pthread_join(thread, nullptr);
	return made;
}

} // namespace tarvo::testkit

/*
 * Wraps the kernel's private expedited membarrier: the static result makes registration happen
 * once, even with several threads calling.
 */
#include "sys_linux/processbarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo
{

Bool EnableProcessBarrier()
{
	static const Bool enabled = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
	return enabled;
}

void IssueProcessBarrier()
{
	syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

} // namespace tarvo

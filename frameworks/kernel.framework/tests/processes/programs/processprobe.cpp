// A child that reports what it was started with into the file named by its
// first argument: one "argv:" line per argument, one "fd:" line per open
// descriptor besides its own listing, and its SigBlk and SigIgn lines.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
	if (argc < 2)
		return 2;
	FILE* out = fopen(argv[1], "we");
	if (!out)
		return 3;
	for (int i = 0; i < argc; ++i)
		fprintf(out, "argv:%s\n", argv[i]);
	DIR* listing = opendir("/proc/self/fd");
	if (!listing)
		return 4;
	const int own = dirfd(listing);
	while (const dirent* entry = readdir(listing))
	{
		if (entry->d_name[0] == '.')
			continue;
		const int fd = atoi(entry->d_name);
		if (fd != own && fd != fileno(out))
			fprintf(out, "fd:%d\n", fd);
	}
	closedir(listing);
	FILE* status = fopen("/proc/self/status", "re");
	if (!status)
		return 5;
	char line[256];
	while (fgets(line, sizeof(line), status))
		if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0)
			fputs(line, out);
	fclose(status);
	return fclose(out) == 0 ? 0 : 6;
}

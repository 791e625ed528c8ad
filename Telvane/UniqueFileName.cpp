/*
 * Derives a date-stamped name next to a path from its folder, base name and extension and the
 * local time of now. When that name equals the path, ignoring case, the path itself is returned.
 */
#include "UniqueFileName.h"

#include <cstdio>
#include <strings.h>

std::string MakeUniqueFileName(const std::string &path, std::time_t now)
{
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string::size_type dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string("log") : path.substr(dot + 1);
    // For "data.old-3.txt", the cut at "-" gives "data.old" and the cut at "." then gives "data".
    std::string base = file.substr(0, file.find('-'));
    base = base.substr(0, base.find('.'));

    std::tm local{};
    localtime_r(&now, &local);
    char monthDay[64] = "";
    std::strftime(monthDay, sizeof monthDay, "%B %d", &local);
    char stamp[128];
    std::snprintf(stamp, sizeof stamp, "%d-%s %d.%d.%d", local.tm_year + 1900, monthDay,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string unique = dir + base + "-" + stamp + "." + ext;
    return strcasecmp(unique.c_str(), path.c_str()) == 0 ? path : unique;
}

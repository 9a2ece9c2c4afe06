/*
 * Splits the component list into rows, keeping its order. A component with a last-active time
 * joins the current row when that time equals the remembered time. A never-used one (time 0) joins
 * when it has the same non-empty group as the remembered group. Each of the two remembered values
 * is replaced only when a component of its kind starts a new row.
 */
#include <optional>

#include "audio/NodeActivity.h"
#include "audio/RemoteAU.h"

std::vector<RemoteAU::Row> RemoteAU::groupedRaus(const std::vector<std::shared_ptr<RemoteAU>>& raus) {
    std::vector<Row> rows;
    double rememberedTime = 0;
    std::optional<std::string> rememberedGroup;
    for (const auto& rau : raus) {
        const double t = NodeActivity::lastActiveTime(*rau);
        bool joins;
        if (t != 0) {
            joins = !rows.empty() && t == rememberedTime;
            // For example, times 5, 5 and 7 give rows [first, second] and [third].
            if (!joins) rememberedTime = t;
        } else {
            // Never used: the bundle or project stands for the application; none matches nothing.
            const std::string group = rau->comp ? rau->comp->group : std::string();
            joins = !rows.empty() && !group.empty() && rememberedGroup == group;
            // An empty group is stored as none, so the next empty-group component cannot match it
            // and starts its own row.
            if (!joins) rememberedGroup = group.empty() ? std::nullopt : std::optional<std::string>(group);
        }
        if (!joins) rows.emplace_back();
        rows.back().push_back(rau);
    }
    return rows;
}

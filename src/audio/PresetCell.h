#pragma once
#include "platform/ui/TableViewCell.h"

// A set-up row: the title and subtitle above the strip of slot icons.
class PresetCell : public sb::TableViewCell {
public:
    explicit PresetCell(std::string reuseIdentifier);
    std::string className() const override { return "PresetCell"; }
    void layoutSubviews() override;
};

/*
 * Fixture for table view tests: ListSource serves as both data source and delegate from a list of
 * sections of row texts, and TableTest places a 320 x 480 TableView in the UiTest window. show
 * swaps in new sections, attaches the source and reloads, after which visibleTexts and rowCenter
 * tell a test what is on screen and where a row sits. ListSource counts cells asked for and cells
 * built so tests can check reuse, and logs selection and commit calls in calls.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/TableView.h"

// A table over a list of sections of row texts. Cells are "Cell" subtitle cells
// whose detail repeats the text; the counters show what the table asked for.
struct ListSource : sb::TableViewDataSource, sb::TableViewDelegate {
    // Starts with one empty section, so a table attached before any sections are set has one
    // section and no rows.
    std::vector<std::vector<std::string>> sections{{}};
    std::vector<std::string> calls;
    // cellsAsked counts every cellForRow call and cellsMade only those with no reusable cell, so
    // the difference is the number of reuses.
    int cellsMade = 0;
    int cellsAsked = 0;
    bool editable = true;
    std::string deleteTitle = "Delete";
    std::vector<std::string> headerTitles;

    int numberOfSections(sb::TableView&) override { return static_cast<int>(sections.size()); }
    // Indexes without checks, so the table must ask only for sections that exist.
    int numberOfRowsInSection(sb::TableView&, int s) override { return static_cast<int>(sections[s].size()); }
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& t, sb::IndexPath ip) override {
        ++cellsAsked;
        auto cell = t.dequeueReusableCell("Cell");
        if (!cell) {
            cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, "Cell");
            ++cellsMade;
        }
        cell->textLabel().setText(sections[ip.section][ip.row]);
        // Subtitle cells carry a detail label, which this line relies on.
        cell->detailTextLabel()->setText("detail " + sections[ip.section][ip.row]);
        return cell;
    }
    std::string titleForHeaderInSection(sb::TableView&, int s) override {
        // Sections beyond headerTitles get an empty title.
        return s < static_cast<int>(headerTitles.size()) ? headerTitles[s] : "";
    }
    bool canEditRow(sb::TableView&, sb::IndexPath) override { return editable; }
    void commitEditingStyle(sb::TableView& t, sb::TableViewCellEditingStyle style, sb::IndexPath ip) override {
        // Every commit is logged, but only a delete changes the rows.
        calls.push_back("commit " + ip.toString());
        if (style != sb::TableViewCellEditingStyle::Delete) return;
        // The row leaves the model before deleteRows, so the counts the table reads afterwards
        // already match.
        sections[ip.section].erase(sections[ip.section].begin() + ip.row);
        t.deleteRows({ip}, sb::TableViewRowAnimation::Fade);
    }
    void didSelectRow(sb::TableView&, sb::IndexPath ip) override { calls.push_back("select " + ip.toString()); }
    void didDeselectRow(sb::TableView&, sb::IndexPath ip) override { calls.push_back("deselect " + ip.toString()); }
    std::string titleForDeleteConfirmationButton(sb::TableView&, sb::IndexPath) override { return deleteTitle; }

    // For example numbered(3) gives "row 0", "row 1" and "row 2"; numbered(0) gives an empty list.
    static std::vector<std::string> numbered(int n, const std::string& prefix = "row ") {
        std::vector<std::string> rows;
        for (int i = 0; i < n; ++i) rows.push_back(prefix + std::to_string(i));
        return rows;
    }
};

// A plain 320 x 480 table filling the fixture's window.
class TableTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        table = std::make_shared<sb::TableView>(sb::Rect{0, 0, 320, 480});
        rootView().addSubview(table);
    }
    void show(std::vector<std::vector<std::string>> sections) {
        // Sections are stored before the source is attached, so reloadData reads the new rows.
        source->sections = std::move(sections);
        table->setDataSource(source);
        table->setDelegate(source);
        table->reloadData();
    }
    std::vector<std::string> visibleTexts() {
        std::vector<std::string> out;
        for (auto& c : table->visibleCells()) out.push_back(c->textLabel().text());
        return out;
    }
    // The centre of a row in window points.
    sb::Point rowCenter(sb::IndexPath ip) {
        return table->convertRectTo(table->rectForRow(ip), nullptr).center();
    }

    std::shared_ptr<ListSource> source = std::make_shared<ListSource>();
    std::shared_ptr<sb::TableView> table;
};

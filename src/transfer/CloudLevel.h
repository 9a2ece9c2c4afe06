#pragma once
#include <memory>

#include "platform/net/DropboxClient.h"
#include "platform/ui/ViewController.h"
#include "transfer/CloudAccountHeader.h"

namespace sb {
class Label;
class View;
}  // namespace sb

// One level of a cloud screen on a navigation stack. The requests it starts end when
// it goes: popped, destroyed, or with every level of its stack when that is dismissed;
// none of their retries reaches the service after that.
class CloudLevel : public sb::ViewController {
public:
    ~CloudLevel() override;
    void viewWillDisappear(bool animated) override;
    void willMoveToParentViewController(sb::ViewController* parent) override;

    // The line under the spinner that says the service asked to wait; none before the view loads.
    sb::Label* busyLabel() const { return busyLabel_.get(); }

protected:
    const std::shared_ptr<cloud::Requests>& requests() const { return requests_; }
    // Adds the hidden busy line under the spinner centred in `view`.
    void addBusyLabel(sb::View& view);
    // Shows each retry wait on the busy line while this level lives.
    sb::DropboxClient::Waiting showWaits();

private:
    std::shared_ptr<cloud::Requests> requests_ = std::make_shared<cloud::Requests>();
    std::shared_ptr<sb::Label> busyLabel_;
};

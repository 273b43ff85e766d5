// 1688 shop offer list: clicks the second button of the pager (next page). No placeholders.
document.querySelectorAll('#bd_1_container_0 button')[1].click();

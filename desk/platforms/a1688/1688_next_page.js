// 1688 keyword result page: clicks the next-page control. No placeholders.
document.querySelector('.next-pagination-item.next').click();

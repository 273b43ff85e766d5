// JD shop index page: the shop's app id. No placeholders.
document.getElementById('pageInstance_appId').getAttribute('value');
